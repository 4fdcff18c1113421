#pragma once
// What the fuzz targets share: a check that stops the run loudly, and a context over string streams.
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>

#include "settings/context.h"

namespace brackle::fuzz {

// An invariant the code under test broke: libFuzzer keeps the input that did it.
#define FUZZ_CHECK(condition)                                                              \
    do {                                                                                   \
        if (!(condition)) {                                                                \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                  \
        }                                                                                  \
    } while (false)

// A context that reads input from a string and keeps what it writes; its environment names no
// session, cache or key file unless the target sets them.
struct StringRun {
    explicit StringRun(std::string input = "")
        : in(std::move(input)), ctx(Io{in, out, err}, Environment(), "/nonexistent/brackle-fuzz/mcp-key") {}
    std::istringstream in;
    std::ostringstream out;
    std::ostringstream err;
    Context ctx;
};

}  // namespace brackle::fuzz
