#include "platform/dirs.h"

#include <vector>

namespace brackle::platform {

std::optional<std::string> homeDirectory(const Environment& env) {
    auto home = env.get("HOME");
    if (!home || home->empty()) return std::nullopt;
    return home;
}

std::string tempDirectory(const Environment& env) {
    auto tmp = env.get("TMPDIR");
    if (!tmp || tmp->empty()) return "/tmp";
    return *tmp;
}

std::string cleanPath(std::string_view path) {
    if (path.empty()) return ".";
    const bool rooted = path.front() == '/';
    std::vector<std::string_view> parts;
    std::size_t pos = 0;
    while (pos <= path.size()) {
        std::size_t slash = path.find('/', pos);
        if (slash == std::string_view::npos) slash = path.size();
        std::string_view part = path.substr(pos, slash - pos);
        pos = slash + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (!parts.empty() && parts.back() != "..") {
                parts.pop_back();
            } else if (!rooted) {
                parts.push_back(part);
            }
            continue;
        }
        parts.push_back(part);
    }
    std::string out = rooted ? "/" : "";
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += '/';
        out.append(parts[i]);
    }
    return out.empty() ? "." : out;
}

std::string joinPath(std::initializer_list<std::string_view> parts) {
    std::string joined;
    for (std::string_view part : parts) {
        if (part.empty()) continue;
        if (!joined.empty()) joined += '/';
        joined.append(part);
    }
    return joined.empty() ? std::string() : cleanPath(joined);
}

std::string parentDirectory(std::string_view path) {
    auto slash = path.rfind('/');
    if (slash == std::string_view::npos) return ".";
    if (slash == 0) return "/";
    return std::string(path.substr(0, slash));
}

}  // namespace brackle::platform
