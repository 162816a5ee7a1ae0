#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "dbnThreads.h"

TEST(Threads, ChunksCoverTheRangeInOrder) {
    for (int threads : {1, 2, 3, 8}) {
        set_thread_count(threads);
        for (long n : {0L, 1L, 5L, 7L, 100L}) {
            std::vector<int> hits(static_cast<size_t>(n), 0);
            std::vector<std::pair<long, long>> ranges(static_cast<size_t>(threads), {-1, -1});
            int used = parallel_for(n, [&](long b, long e, int c) {
                ranges[static_cast<size_t>(c)] = {b, e};
                for (long i = b; i < e; ++i) hits[static_cast<size_t>(i)]++;
            });
            EXPECT_LE(used, threads);
            for (int h : hits) EXPECT_EQ(h, 1);
            long next = 0;
            for (int c = 0; c < used; ++c) {
                EXPECT_EQ(ranges[static_cast<size_t>(c)].first, next);
                next = ranges[static_cast<size_t>(c)].second;
            }
            EXPECT_EQ(next, n > 0 ? n : 0);
        }
    }
    set_thread_count(0);
}

TEST(Threads, MinimumChunkLimitsTheSplit) {
    set_thread_count(8);
    EXPECT_EQ(parallel_for(10, [](long, long, int) {}, 4), 3);
    EXPECT_EQ(parallel_for(3, [](long, long, int) {}, 4), 1);
    set_thread_count(0);
    EXPECT_GE(thread_count(), 1);
}

// Pieces handed out in turn: each once, on threads named below the thread
// count (at most mostWorkers of them), an exception reaching the caller.
TEST(Threads, PiecesInTurnRunOnceEach) {
    for (int threads : {1, 3, 8}) {
        set_thread_count(threads);
        for (long pieces : {0L, 1L, 2L, 50L}) {
            for (long most : {0L, 2L}) {
                std::vector<std::atomic<int>> runs(static_cast<size_t>(pieces));
                std::vector<std::atomic<int>> onWorker(static_cast<size_t>(threads));
                for_pieces_in_turn(
                    pieces,
                    [&](long piece, int worker) {
                        runs[static_cast<size_t>(piece)]++;
                        ASSERT_GE(worker, 0);
                        ASSERT_LT(worker, threads);
                        onWorker[static_cast<size_t>(worker)] = 1;
                    },
                    most);
                for (const auto& r : runs) EXPECT_EQ(r.load(), 1);
                int used = 0;
                for (const auto& w : onWorker) used += w.load();
                if (most > 0) {
                    EXPECT_LE(used, most);
                }
            }
        }
        EXPECT_THROW(for_pieces_in_turn(20, [](long piece, int) {
                         if (piece == 13) throw std::runtime_error("piece 13");
                     }),
                     std::runtime_error);
    }
    set_thread_count(0);
}

// Vectors filled after their pages are mapped on the threads: growing
// (new storage, several megabyte pieces), shrinking and refilling in place.
TEST(Threads, AssignOnThreadsFillsEveryElement) {
    for (int threads : {1, 3}) {
        set_thread_count(threads);
        std::vector<double> v = {7.0, 8.0};
        const size_t big = (3u << 20) / sizeof(double) + 5;  // past three pieces of a megabyte
        assign_on_threads(v, big, -1.0);
        ASSERT_EQ(v.size(), big);
        for (double x : v) ASSERT_EQ(x, -1.0);
        assign_on_threads(v, 3, 2.5);
        EXPECT_EQ(v, (std::vector<double>{2.5, 2.5, 2.5}));
        std::vector<int> none = {4};
        assign_on_threads(none, 0, 9);
        EXPECT_TRUE(none.empty());
        std::vector<int> ids = {5, 5, 5};
        fill_on_threads(ids, 1u << 20, [](long i) { return static_cast<int>(i); });
        ASSERT_EQ(ids.size(), 1u << 20);
        for (size_t i = 0; i < ids.size(); ++i) ASSERT_EQ(ids[i], static_cast<int>(i));
    }
    set_thread_count(0);
}

// What is kept comes out in index order however the range is split: past
// several chunks, none, all, or every seventh kept, into a vector with
// stale contents and room, or with too little room.
TEST(Threads, KeepOnThreadsKeepsInIndexOrder) {
    const long n = 3 * (1L << 15) + 5;
    const std::vector<long (*)(long)> rules = {
        [](long) { return 0L; }, [](long) { return 1L; }, [](long i) { return i % 7 == 3 ? 1L : 0L; }};
    for (int threads : {1, 2, 5}) {
        set_thread_count(threads);
        for (auto rule : rules) {
            std::vector<long> expected;
            for (long i = 0; i < n; ++i)
                if (rule(i)) expected.push_back(10 * i + 1);
            for (size_t room : {size_t{0}, size_t(n) + 9}) {
                std::vector<long> out(3, -7);
                out.reserve(room);
                keep_on_threads(out, n, [&](long i) { return rule(i) != 0; }, [](long i) { return 10 * i + 1; });
                ASSERT_EQ(out, expected) << threads << " threads";
            }
        }
    }
    set_thread_count(0);
}

// In place, what is kept stays in order however the list is split: past
// several chunks, none, all, every seventh, or the first and the last
// stretch of a long list (a chunk in the middle keeps nothing, those after
// it do); lists just short of two chunks' length, of it, and far shorter.
TEST(Threads, KeepInPlaceOnThreadsKeepsInOrder) {
    // element i of a list holds 3i + 1
    const std::vector<bool (*)(long)> rules = {
        [](long) { return false; }, [](long) { return true; }, [](long v) { return v % 7 == 3; },
        [](long v) { return (v - 1) / 3 < 10000 || (v - 1) / 3 > 70000; }};
    for (int threads : {1, 2, 5}) {
        set_thread_count(threads);
        for (long n : {3 * (1L << 15) + 5, 2 * (1L << 15) - 1, 2 * (1L << 15), 100L}) {
            for (auto rule : rules) {
                std::vector<long> list, expected;
                for (long i = 0; i < n; ++i) {
                    list.push_back(3 * i + 1);
                    if (rule(3 * i + 1)) expected.push_back(3 * i + 1);
                }
                keep_in_place_on_threads(list, [&](long v) { return rule(v); });
                ASSERT_EQ(list, expected) << threads << " threads, " << n << " elements";
            }
        }
    }
    set_thread_count(0);
}

// Loops inside loops, loops after a fork (in the child and in the parent)
// and a body that throws: every index is still visited once and the
// exception reaches the caller.
TEST(Threads, KeptThreadsSurviveNestingForksAndExceptions) {
    set_thread_count(4);
    auto covers = [](long n) {
        std::vector<int> hits(static_cast<size_t>(n), 0);
        parallel_for(n, [&](long b, long e, int) {
            for (long i = b; i < e; ++i) hits[static_cast<size_t>(i)]++;
        });
        for (int h : hits)
            if (h != 1) return false;
        return true;
    };
    EXPECT_TRUE(covers(1000));
    std::vector<int> inner(4, 0);
    parallel_for(4, [&](long b, long, int) { inner[static_cast<size_t>(b)] = covers(100) ? 1 : 0; });
    EXPECT_EQ(inner, std::vector<int>(4, 1));
    pid_t pid = fork();
    if (pid == 0) _exit(covers(1000) && covers(7) ? 0 : 3);
    ASSERT_GT(pid, 0);
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
    EXPECT_TRUE(covers(1000));
    EXPECT_THROW(parallel_for(8, [](long b, long, int) {
                     if (b > 0) throw std::runtime_error("chunk");
                 }),
                 std::runtime_error);
    EXPECT_TRUE(covers(1000));
    set_thread_count(0);
}

// The waits and the failure keeper of work handed out in phases: a waiter
// sleeps past its active rounds and wakes when another thread raises the
// count; the first exception of a region is the one rethrown, the bodies
// begun after it are skipped, and a region without a throw rethrows nothing.
TEST(Threads, WaitsWakeAndTheFirstFailureIsKept) {
    // what rethrow() throws, or nothing
    const auto rethrown = [](const FirstFailure& f) -> std::string {
        try {
            f.rethrow();
        } catch (const std::runtime_error& e) {
            return e.what();
        }
        return "";
    };
    std::atomic<int> count{0};
    std::atomic<bool> woke{false};
    std::thread waiter([&] {
        wait_until_reached(count, 3);
        woke = true;
    });
    for (int i = 1; i <= 3; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // far past the active rounds
        EXPECT_FALSE(woke.load());
        count.fetch_add(1, std::memory_order_release);
        count.notify_all();
    }
    waiter.join();
    EXPECT_TRUE(woke.load());
    wait_until_reached(count, 2);  // already reached: returns at once

    for (int threads : {1, 3}) {
        set_thread_count(threads);
        FirstFailure failure;
        std::atomic<int> ran{0};
        parallel_for(threads, [&](long, long, int worker) {
            for (int k = 0; k < 100; k++)
                failure.run([&] {
                    ran++;
                    if (worker == 0 && k >= 10) throw std::runtime_error(k == 10 ? "first" : "later");
                });
        });
        // the throw stops every later body of its own thread; others may have begun theirs
        EXPECT_GE(ran.load(), 11);
        EXPECT_LE(ran.load(), threads == 1 ? 11 : 11 + 100 * (threads - 1));
        EXPECT_EQ(rethrown(failure), "first");
        FirstFailure quiet;
        quiet.run([] {});
        EXPECT_EQ(rethrown(quiet), "");
    }
    // a body that throws after one it ran has thrown: the first is kept
    FirstFailure nested;
    nested.run([&] {
        nested.run([] { throw std::runtime_error("first"); });
        throw std::runtime_error("later");
    });
    EXPECT_EQ(rethrown(nested), "first");
    set_thread_count(0);
}
