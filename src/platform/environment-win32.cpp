#include "platform/environment.h"

#include <windows.h>

#include "platform/wide.h"

namespace brackle::platform {

namespace {

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

// Windows finds Path, PATH and path alike. Names outside ASCII are compared as they are.
int compareVariableNames(std::string_view a, std::string_view b) {
    const std::size_t common = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < common; ++i) {
        const auto x = static_cast<unsigned char>(upper(a[i]));
        const auto y = static_cast<unsigned char>(upper(b[i]));
        if (x != y) return x < y ? -1 : 1;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

std::vector<std::pair<std::string, std::string>> processEnvironment() {
    std::vector<std::pair<std::string, std::string>> variables;
    wchar_t* block = ::GetEnvironmentStringsW();
    if (block == nullptr) return variables;
    for (const wchar_t* entry = block; *entry != L'\0';) {
        std::wstring_view text(entry);
        entry += text.size() + 1;
        // Entries such as "=C:=C:\work" keep the current directory of each drive; a name starts
        // after the first character so that these stay out of the way.
        auto equals = text.find(L'=', 1);
        if (equals == std::wstring_view::npos || text.front() == L'=') continue;
        variables.emplace_back(utf8FromWide(text.substr(0, equals)), utf8FromWide(text.substr(equals + 1)));
    }
    ::FreeEnvironmentStringsW(block);
    return variables;
}

}  // namespace brackle::platform
