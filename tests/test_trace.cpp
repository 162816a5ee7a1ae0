// The trace and message sinks: by default the bytes of standard output and
// error in the order printed, mixed with C stdio as before; a redirection
// takes every print until it ends, nests, and is flushed when the program
// ends with exit() under it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "child_process.h"
#include "test_util.h"
#include "trace.h"

namespace {

TEST(Trace, DefaultsToStandardOutputAndErrorInPrintOrder) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    trace() << "a " << 1.5 << ' ';
    std::printf("b ");
    trace_printf("%7.4f|%-3d|%s\n", 0.25f, 7, "c");
    std::cout << "d\n";
    messages() << "m1 ";
    std::fprintf(stderr, "m2 ");
    message_printf("%ld\n", 42L);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, "a 1.5 b  0.2500|7  |c\nd\n");
    EXPECT_EQ(err, "m1 m2 42\n");
}

TEST(Trace, RedirectionsTakeEveryPrintNestAndRestore) {
    std::ostringstream outer, inner, notes;
    testing::internal::CaptureStdout();
    {
        TraceRedirect toOuter(outer);
        trace() << "1 ";
        {
            TraceRedirect toInner(inner);
            MessageRedirect toNotes(notes);
            trace_printf("%d ", 2);
            message_printf("note %s", "x");
        }
        trace_printf("%d", 3);
    }
    trace() << "4";
    std::ostream dropped(nullptr);
    {
        TraceRedirect quiet(dropped);
        trace() << "never shown";
    }
    trace() << "5";
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "45");
    EXPECT_EQ(outer.str(), "1 3");
    EXPECT_EQ(inner.str(), "2 ");
    EXPECT_EQ(notes.str(), "note x");
}

TEST(Trace, RedirectedStreamsAreFlushedWhenExitEndsTheProgram) {
    zt::ScratchDir dir;
    const zt_child::Outcome outcome = zt_child::runInChild([] {
        // on the stack: exit() destroys none of them
        std::ofstream file("trace.txt", std::ios::trunc);
        std::ofstream notes("notes.txt", std::ios::trunc);
        TraceRedirect toFile(file);
        MessageRedirect toNotes(notes);
        trace() << "held in the buffer\n";
        message_printf("and a message\n");
        std::exit(4);
    });
    EXPECT_EQ(outcome.status, 4);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(zt::readFile("trace.txt"), "held in the buffer\n");
    EXPECT_EQ(zt::readFile("notes.txt"), "and a message\n");
}

}  // namespace
