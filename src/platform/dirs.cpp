/*
 * Edits paths purely as text, without asking the file system, by passing UTF-8 through
 * std::filesystem::path and back; joinPath relies on cleanPath for its final form.
 */
#include "platform/dirs.h"

namespace brackle::platform {

std::filesystem::path pathFromUtf8(std::string_view text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string utf8FromPath(const std::filesystem::path& path) {
    std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::string cleanPath(std::string_view path) {
    if (path.empty()) return ".";
    std::filesystem::path clean = pathFromUtf8(path).lexically_normal();
    // "a/b/" normalises to "a/b/": drop the trailing separator, as long as it is not the root.
    if (!clean.has_filename() && clean.has_relative_path()) clean = clean.parent_path();
    std::string text = utf8FromPath(clean);
    return text.empty() ? "." : text;
}

std::string joinPath(std::initializer_list<std::string_view> parts) {
    std::string joined;
    for (std::string_view part : parts) {
        if (part.empty()) continue;
        // Testing joined rather than the position keeps a leading empty part from making the path
        // absolute: {"", "a"} gives "a".
        if (!joined.empty()) joined += '/';
        joined.append(part);
    }
    // cleanPath would turn an empty join into ".", so it is bypassed.
    return joined.empty() ? std::string() : cleanPath(joined);
}

std::string parentDirectory(std::string_view path) {
    std::filesystem::path parent = pathFromUtf8(path).parent_path();
    // "x" gives ".", "/x" gives "/".
    return parent.empty() ? "." : utf8FromPath(parent);
}

}  // namespace brackle::platform
