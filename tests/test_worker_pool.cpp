// The pool of worker processes: the trace and messages of the items
// replayed whole and in item order whatever order the workers finish in,
// into this process's trace and messages wherever they point, the hooks
// called in item order, and a failing item stopping the run with its status.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "trace.h"
#include "workerPool.h"

namespace {

struct Record {
    std::vector<std::string> events;
    std::vector<std::string> scratches;
};

// Item m prints two lines, the later items sooner, so that they finish in
// reverse order when they run side by side.
WorkerPool printingPool(int items, Record& record) {
    WorkerPool pool;
    pool.items = items;
    pool.workers = items;
    pool.work = [items](int m, const std::string&) {
        usleep(static_cast<useconds_t>((items - m) * 20000));
        trace_printf("item %d begins\n", m);
        message_printf("item %d note\n", m);
        trace() << "item " << m << " ends\n";
        return 0;
    };
    pool.beforeReplay = [&record](int m) { record.events.push_back("before " + std::to_string(m)); };
    pool.afterReplay = [&record](int m, const std::string& scratch, bool ok) {
        record.events.push_back("after " + std::to_string(m) + (ok ? " ok" : " failed"));
        record.scratches.push_back(scratch);
    };
    return pool;
}

TEST(WorkerPool, ReplaysOutputInItemOrderAndRemovesScratch) {
    for (int workers : {1, 4}) {
        Record record;
        WorkerPool pool = printingPool(4, record);
        pool.workers = workers;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        int failed = 99;
        const int status = run_worker_pool(pool, failed);
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, 0);
        EXPECT_EQ(failed, -1);
        std::string expectOut, expectErr;
        std::vector<std::string> expectEvents;
        for (int m = 0; m < 4; ++m) {
            expectOut += "item " + std::to_string(m) + " begins\nitem " + std::to_string(m) + " ends\n";
            expectErr += "item " + std::to_string(m) + " note\n";
            expectEvents.push_back("before " + std::to_string(m));
            expectEvents.push_back("after " + std::to_string(m) + " ok");
        }
        EXPECT_EQ(out, expectOut) << workers << " workers";
        EXPECT_EQ(err, expectErr) << workers << " workers";
        EXPECT_EQ(record.events, expectEvents) << workers << " workers";
        for (const auto& dir : record.scratches) EXPECT_FALSE(std::filesystem::exists(dir)) << dir;
    }
}

TEST(WorkerPool, StopsAtTheFirstFailingItemInItemOrder) {
    struct Case {
        const char* name;
        int failing;  // item that fails
        int status;   // what the run returns
        std::function<int()> fail;
        const char* lastWords;  // what the failing item printed after its flushed line
    };
    const std::vector<Case> cases = {
        {"returns a status", 1, 7, [] { trace() << "last"; return 7; }, "last"},
        {"calls exit", 2, 3, []() -> int { trace() << "unflushed\n"; std::exit(3); }, "unflushed\n"},
        {"is killed", 1, 128 + SIGKILL, []() -> int { raise(SIGKILL); return 0; }, ""},
    };
    for (const Case& c : cases) {
        Record record;
        WorkerPool pool = printingPool(4, record);
        pool.work = [&c](int m, const std::string&) {
            trace_printf("item %d\n", m);
            trace().flush();
            return m == c.failing ? c.fail() : 0;
        };
        testing::internal::CaptureStdout();
        int failed = -1;
        const int status = run_worker_pool(pool, failed);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(status, c.status) << c.name;
        EXPECT_EQ(failed, c.failing) << c.name;
        std::string expectOut;
        for (int m = 0; m <= c.failing; ++m) expectOut += "item " + std::to_string(m) + "\n";
        expectOut += c.lastWords;
        EXPECT_EQ(out, expectOut) << c.name;
        ASSERT_FALSE(record.events.empty()) << c.name;
        EXPECT_EQ(record.events.back(), "after " + std::to_string(c.failing) + " failed") << c.name;
        for (const auto& dir : record.scratches) EXPECT_FALSE(std::filesystem::exists(dir)) << c.name;
    }
}

TEST(WorkerPool, ReplaysIntoWhereverTheTraceAndMessagesPoint) {
    Record record;
    WorkerPool pool = printingPool(3, record);
    std::ostringstream traced, messaged;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int failed = 99;
    int status;
    {
        TraceRedirect toTraced(traced);
        MessageRedirect toMessaged(messaged);
        status = run_worker_pool(pool, failed);
    }
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 0);
    EXPECT_EQ(traced.str(), "item 0 begins\nitem 0 ends\nitem 1 begins\nitem 1 ends\n"
                            "item 2 begins\nitem 2 ends\n");
    EXPECT_EQ(messaged.str(), "item 0 note\nitem 1 note\nitem 2 note\n");
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "");
}

// Items played back one after another: an item with no trace or no
// messages leaves the streams good, so the next item's lines still arrive,
// each part flushed where it goes.
TEST(WorkerPool, PlaybackOfItemsWithEmptyParts) {
    std::ostringstream traced, messaged;
    {
        TraceRedirect toTraced(traced);
        MessageRedirect toMessaged(messaged);
        const std::vector<std::pair<std::string, std::string>> items = {
            {"", "first note\n"}, {"second line\n", ""}, {"", ""}, {"fourth line\n", "fourth note\n"}};
        for (const auto& [out, err] : items) {
            std::istringstream o(out), e(err);
            replay_item_output(o, e);
            EXPECT_TRUE(trace().good());
            EXPECT_TRUE(messages().good());
        }
    }
    EXPECT_EQ(traced.str(), "second line\nfourth line\n");
    EXPECT_EQ(messaged.str(), "first note\nfourth note\n");
}

// A worker whose scratch disk is full (here: a file size limit) still gets
// its messages to the parent, after what its file holds, and fails.
TEST(WorkerPool, MessagesAFullDiskRefusedStillArrive) {
    WorkerPool pool;
    pool.items = 2;
    pool.workers = 2;
    pool.work = [](int m, const std::string&) {
        if (m == 0) return 0;
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {10, 10};
        setrlimit(RLIMIT_FSIZE, &limit);
        message_printf("0123456789abcdef\n");
        message_printf("zelta: cannot write the result of item %d\n", m);
        return 3;
    };
    std::ostringstream got;
    int failed = 0, status = 0;
    {
        MessageRedirect toString(got);
        status = run_worker_pool(pool, failed);
    }
    EXPECT_EQ(status, 3);
    EXPECT_EQ(failed, 1);
    EXPECT_EQ(got.str(), "0123456789abcdef\nzelta: cannot write the result of item 1\n");
}
}  // namespace
