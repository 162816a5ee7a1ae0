/*
 * Two atomic pointers name the current trace and message streams, and each print looks its pointer
 * up afresh. A redirect swaps one pointer and keeps the old value, so nested redirects of a sink
 * must end in reverse order. The streams are borrowed, never deleted here.
 */
#include "trace.h"

#include <atomic>
#include <cstdarg>
#include <cstdlib>
#include <iostream>

#include "cformat.h"

namespace {

std::atomic<std::ostream*> traceStream{&std::cout};
std::atomic<std::ostream*> messageStream{&std::cerr};

// exit() unwinds nothing: a redirected stream still holds what was printed
// into it last.
void flushOnExit() {
    traceStream.load()->flush();
    messageStream.load()->flush();
}

std::ostream* swap(std::atomic<std::ostream*>& current, std::ostream& to) {
    // A function static, so the exit flush is registered once, at the first redirect.
    static const bool registered = std::atexit(flushOnExit) == 0;
    (void)registered;
    return current.exchange(&to);
}

}  // namespace

std::ostream& trace() { return *traceStream.load(); }
std::ostream& messages() { return *messageStream.load(); }

void trace_printf(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    trace() << vcformat(fmt, args);
    va_end(args);
}

void message_printf(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    messages() << vcformat(fmt, args);
    va_end(args);
}

SinkRedirect::SinkRedirect(Sink sink, std::ostream& to)
    : sink_(sink), previous_(swap(sink == Sink::Trace ? traceStream : messageStream, to)) {}

SinkRedirect::~SinkRedirect() {
    std::atomic<std::ostream*>& current = sink_ == Sink::Trace ? traceStream : messageStream;
    // The redirected stream must still be alive here: it is flushed before the pointer goes back.
    current.load()->flush();
    current.store(previous_);
}
