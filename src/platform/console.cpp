#include "platform/console.h"

#include "core/error.h"
#include "platform/files.h"

namespace brackle::platform {

namespace {

// Whether the first line of the file at path is a "#!" line that ends in the marker.
bool firstLineNamesMarker(const std::string& path) {
    try {
        FileReader reader(path);
        char head[256];
        std::size_t size = 0;
        while (size < sizeof head) {
            const std::size_t got = reader.read(head + size, sizeof head - size);
            if (got == 0) break;
            size += got;
        }
        const std::string_view text(head, size);
        const std::size_t end = text.find('\n');
        if (end == std::string_view::npos || text.substr(0, 2) != "#!") return false;
        return text.substr(0, end).ends_with(std::string(" ") + std::string(kInterpreterMarker));
    } catch (const Error&) {
        return false;
    }
}

}  // namespace

std::vector<std::string> withoutInterpreterArguments(std::vector<std::string> args) {
    // A kernel that reads fewer bytes of the "#!" line than it holds passes the marker cut short,
    // or none at all.
    const bool marked = !args.empty() && !args[0].empty() && kInterpreterMarker.starts_with(args[0]);
    const std::size_t dropped = marked ? 2 : 1;
    if (args.size() >= dropped && (marked || args[0].find('/') != std::string::npos) &&
        firstLineNamesMarker(args[dropped - 1])) {
        args.erase(args.begin(), args.begin() + static_cast<std::ptrdiff_t>(dropped));
    }
    return args;
}

}  // namespace brackle::platform
