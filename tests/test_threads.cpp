#include <gtest/gtest.h>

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
