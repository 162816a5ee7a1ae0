// Where the library prints: the analysis trace and the library's own
// messages (warnings, the reasons of refused input). By default the trace is
// std::cout and the messages std::cerr, so they reach standard output and
// standard error in the order they are printed, interleaved with any C
// stdio output as before. A caller points either at another stream for a
// while: a file, a string buffer, a worker's pipe, or a stream without a
// buffer (`std::ostream quiet(nullptr)`) to drop it.
//
// Print from one thread at a time; redirect only while nothing prints.
#ifndef ZELTA_BASE_TRACE_H
#define ZELTA_BASE_TRACE_H

#include <ostream>

std::ostream& trace();
std::ostream& messages();

// printf-style lines into trace() and messages().
void trace_printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void message_printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// While it lives, trace() (messages()) is `to`; then the stream before it
// again. When the program ends with exit() meanwhile, what `to` holds is
// flushed on the way out.
enum class Sink { Trace, Messages };

class SinkRedirect {
public:
    SinkRedirect(Sink sink, std::ostream& to);
    ~SinkRedirect();
    SinkRedirect(const SinkRedirect&) = delete;
    SinkRedirect& operator=(const SinkRedirect&) = delete;

private:
    Sink sink_;
    std::ostream* previous_;
};

struct TraceRedirect : SinkRedirect {
    explicit TraceRedirect(std::ostream& to) : SinkRedirect(Sink::Trace, to) {}
};

struct MessageRedirect : SinkRedirect {
    explicit MessageRedirect(std::ostream& to) : SinkRedirect(Sink::Messages, to) {}
};

#endif
