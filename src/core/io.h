#pragma once
#include <istream>
#include <ostream>

namespace brackle {

// The three streams a command talks through; tests pass string streams.
struct Io {
    std::istream& in;
    std::ostream& out;
    std::ostream& err;
};

}  // namespace brackle
