#include "platform/console.h"

namespace brackle::platform {

std::vector<std::string> commandLineArguments(int argc, char** argv) {
    if (argc <= 1) return {};
    return withoutInterpreterArguments(std::vector<std::string>(argv + 1, argv + argc));
}

// Streams carry bytes here already, and terminals take UTF-8.
struct StandardStreams::Impl {};
StandardStreams::StandardStreams() = default;
StandardStreams::~StandardStreams() = default;

}  // namespace brackle::platform
