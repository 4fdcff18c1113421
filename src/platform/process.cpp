#include "platform/process.h"

#include "core/ascii.h"

namespace brackle::platform {

namespace {

bool isSeparator(char c) { return c == '\\' || c == '/'; }

// The separator path uses ('\\' unless it has only '/').
char separatorOf(std::string_view path) {
    return path.find('\\') == std::string_view::npos && path.find('/') != std::string_view::npos ? '/' : '\\';
}

// path with one separator at its end.
std::string asFolder(std::string_view path) {
    std::string folder(path);
    if (!folder.empty() && !isSeparator(folder.back())) folder += separatorOf(path);
    return folder;
}

// The folder that holds the outermost node_modules folder on path, or nothing.
std::optional<std::string> folderAboveNodeModules(std::string_view path) {
    std::size_t start = 0;
    while (start < path.size()) {
        std::size_t end = start;
        while (end < path.size() && !isSeparator(path[end])) ++end;
        const bool nodeModules = equalIgnoringAsciiCase(path.substr(start, end - start), "node_modules");
        if (nodeModules && start > 0) return std::string(path.substr(0, start));
        start = end + 1;
    }
    return std::nullopt;
}

// cmd.exe expands %NAME% even inside quotes; a quote or a line end cannot be quoted at all. With
// delayed expansion off (/v:off) every other character is read as it is between quotes.
bool safeForCmd(std::string_view text) { return text.find_first_of("%\"\r\n") == std::string_view::npos; }

}  // namespace

std::vector<std::string> parkingPlaces(std::string_view executable, std::string_view temp) {
    std::vector<std::string> places;
    auto addNames = [&places](const std::string& folder, std::string_view prefix) {
        places.push_back(folder + std::string(prefix) + "brackle-replaced.exe");
        for (int i = 1; i <= 3; ++i) {
            places.push_back(folder + std::string(prefix) + "brackle-replaced-" + std::to_string(i) + ".exe");
        }
    };
    if (!temp.empty()) addNames(asFolder(temp), "");
    if (executable.empty()) return places;
    if (auto above = folderAboveNodeModules(executable)) {
        addNames(*above, ".");
    } else {
        places.push_back(std::string(executable) + ".replaced");
    }
    return places;
}

std::optional<std::string> batchCommandLine(std::string_view script, const std::vector<std::string>& args) {
    if (!safeForCmd(script)) return std::nullopt;
    // /d skips AutoRun commands, /v:off keeps '!' plain, /s takes everything between the outer
    // quotes as it is.
    std::string line = "cmd.exe /d /v:off /s /c \"\"";
    line.append(script);
    line += '"';
    for (const auto& arg : args) {
        if (!safeForCmd(arg)) return std::nullopt;
        line += ' ';
        // Quoted whenever cmd.exe would otherwise read a separator, an operator or an escape in it.
        const bool quoted = arg.empty() || arg.find_first_of(" \t&|<>()@,;=^!") != std::string::npos;
        if (quoted) line += '"';
        line += arg;
        if (quoted) line += '"';
    }
    line += '"';
    return line;
}

}  // namespace brackle::platform
