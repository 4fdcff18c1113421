#include "json/reindent.h"

#include <cstring>

namespace brackle::json {

namespace {

void newline(std::string& out, std::size_t depth) {
    out += '\n';
    out.append(depth * 2, ' ');
}

// The index just past the string token that starts at pos.
std::size_t stringEnd(std::string_view s, std::size_t pos) {
    std::size_t i = pos + 1;
    while (i < s.size()) {
        const void* hit = std::memchr(s.data() + i, '"', s.size() - i);
        if (hit == nullptr) return s.size();
        std::size_t quote = static_cast<std::size_t>(static_cast<const char*>(hit) - s.data());
        std::size_t backslashes = 0;
        while (quote - backslashes > pos + 1 && s[quote - backslashes - 1] == '\\') ++backslashes;
        if (backslashes % 2 == 0) return quote + 1;
        i = quote + 1;
    }
    return s.size();
}

}  // namespace

std::string reindent(std::string_view s) {
    std::string out;
    out.reserve(s.size() + s.size() / 2);
    std::size_t depth = 0;
    // After an opening bracket the line break waits for the next token, so that an empty
    // container stays on one line.
    bool pendingBreak = false;
    std::size_t i = 0;
    while (i < s.size()) {
        char c = s[i];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            ++i;
            continue;
        }
        bool closing = c == '}' || c == ']';
        if (pendingBreak && !closing) newline(out, depth);
        switch (c) {
        case '{':
        case '[':
            out += c;
            ++depth;
            pendingBreak = true;
            ++i;
            continue;
        case '}':
        case ']':
            if (depth > 0) --depth;
            if (!pendingBreak) newline(out, depth);
            out += c;
            break;
        case ',':
            out += ',';
            newline(out, depth);
            break;
        case ':':
            out += ": ";
            break;
        case '"': {
            std::size_t end = stringEnd(s, i);
            out.append(s.substr(i, end - i));
            pendingBreak = false;
            i = end;
            continue;
        }
        default:
            out += c;
            break;
        }
        pendingBreak = false;
        ++i;
    }
    return out;
}

}  // namespace brackle::json
