#pragma once
#include <chrono>
#include <cstddef>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>

namespace brackle {

// Where trace lines go: standard error, or a file the user named.
class TraceSink {
public:
    virtual ~TraceSink() = default;
    // Writes one whole line (its line end included); called under the trace's lock.
    virtual void write(std::string_view line) = 0;
};

// A sink over a stream (standard error, or a string stream in tests).
class StreamTraceSink : public TraceSink {
public:
    explicit StreamTraceSink(std::ostream& out) : out_(out) {}
    void write(std::string_view line) override;

private:
    std::ostream& out_;
};

// What a command did, told line by line for someone finding out why it failed or was slow.
// Off by default; when off, the only cost at a call site is the test of `if (trace)`, and the
// text is never built. Call sites write `if (trace) trace.line(...)` and so never format for
// nothing. Every line is made terminal-safe on one line, so server text cannot act on the terminal
// or forge a line of its own; what goes in must already be free of secrets (traceUrl, the header
// allow-list and sizes instead of bodies are how callers keep it so).
class Trace {
public:
    // A trace that writes nothing.
    Trace() = default;
    // A trace into sink (off when null), which must outlive it; times count from now.
    explicit Trace(TraceSink* sink) : sink_(sink), start_(std::chrono::steady_clock::now()) {}
    Trace(const Trace&) = delete;
    Trace& operator=(const Trace&) = delete;

    // True when lines are written.
    explicit operator bool() const { return sink_ != nullptr; }

    // Writes "debug: <ms since start>ms <text>"; safe to call from several threads. Does nothing
    // when off, but callers test first so as not to build the text.
    void line(std::string_view text) const;

    // A trace that is always off, for callers that have none to pass.
    static const Trace& off();

private:
    TraceSink* sink_ = nullptr;
    std::chrono::steady_clock::time_point start_{};
    mutable std::mutex mutex_;
};

// A URL as a trace may show it: user information (user:password@, up to the last "@" before the
// query) shown as "…@", each query value and the fragment shown as "…" (the query keys stay),
// since OAuth puts codes, states and challenges there.
std::string traceUrl(std::string_view url);

// Server text for a trace: cut at a character boundary after at most maxBytes (with "…").
// (The trace makes every line terminal-safe.)
std::string traceText(std::string_view text, std::size_t maxBytes = 200);

// Milliseconds as a trace writes them: "12ms".
std::string traceMillis(std::chrono::steady_clock::duration elapsed);

}  // namespace brackle
