#include "json/in_place.h"

#include <algorithm>
#include <cstring>

#include "json/limits.h"
#include "json/scan.h"
#include "json/utf8.h"

namespace brackle::json {

namespace {

// The grammar check. It allocates nothing but its stack of open containers: a command runs once,
// and for a document of megabytes the pages a tree-building parser would touch cost more than the
// parsing itself. Given somewhere to put them, it also notes the members of a top-level object on
// the way, so a reader of the envelope need not walk the text a second time.
class Validator {
public:
    Validator(std::string_view text, std::vector<RawMember>* topMembers) : s_(text), members_(topMembers) {}

    bool run() {
        std::vector<char> open;  // the closing bracket each open container waits for
        for (;;) {
            // A value is expected here.
            skipSpace();
            if (i_ >= s_.size()) return false;
            if (open.size() == 1) valueStart_ = i_;
            char c = s_[i_];
            if (c == '{' || c == '[') {
                if (open.size() >= kMaxNestingDepth) return false;
                ++i_;
                char close = c == '{' ? '}' : ']';
                skipSpace();
                if (!consume(close)) {
                    open.push_back(close);
                    if (close == '}' && !key(open)) return false;
                    continue;
                }
            } else if (!scalar()) {
                return false;
            }
            // After a value: close containers, or move on to the next member or element.
            for (;;) {
                noteMember(open);
                skipSpace();
                if (open.empty()) return i_ == s_.size();
                if (i_ >= s_.size()) return false;
                char next = s_[i_++];
                if (next == open.back()) {
                    open.pop_back();
                    continue;
                }
                if (next != ',') return false;
                if (open.back() == '}' && !key(open)) return false;
                break;
            }
        }
    }

private:
    std::string_view s_;
    std::size_t i_ = 0;
    std::vector<RawMember>* members_;
    std::string_view key_;        // the key of the top-level member being read
    std::size_t valueStart_ = 0;  // where its value starts

    // A value has just ended at i_: when it is a member of a top-level object, it is noted.
    void noteMember(const std::vector<char>& open) {
        if (members_ != nullptr && open.size() == 1 && open.front() == '}') {
            members_->push_back({key_, s_.substr(valueStart_, i_ - valueStart_)});
        }
    }

    void skipSpace() { i_ = json::skipSpace(s_, i_); }

    bool consume(char c) {
        if (i_ < s_.size() && s_[i_] == c) {
            ++i_;
            return true;
        }
        return false;
    }

    bool scalar() {
        char c = s_[i_];
        if (c == '"') return string();
        if (c == '-' || (c >= '0' && c <= '9')) return number();
        return literal("true") || literal("false") || literal("null");
    }

    // A member's key and its colon, with the white space around them.
    bool key(const std::vector<char>& open) {
        skipSpace();
        const std::size_t start = i_;
        if (i_ >= s_.size() || s_[i_] != '"' || !string()) return false;
        if (open.size() == 1) key_ = s_.substr(start, i_ - start);
        skipSpace();
        if (!consume(':')) return false;
        skipSpace();
        return true;
    }

    bool literal(std::string_view word) {
        if (s_.substr(i_, word.size()) != word) return false;
        i_ += word.size();
        return true;
    }

    bool string() {
        ++i_;  // the opening quote
        for (;;) {
            i_ = stringRunEnd(s_, i_);
            if (i_ >= s_.size()) return false;
            const char c = s_[i_];
            if (c == '"') {
                ++i_;
                return true;
            }
            if (c != '\\' || i_ + 1 >= s_.size()) return false;  // a control character, or a lone backslash
            char e = s_[i_ + 1];
            if (e == 'u') {
                if (i_ + 6 > s_.size()) return false;
                for (std::size_t k = 2; k < 6; ++k) {
                    if (hexValue(s_[i_ + k]) < 0) return false;
                }
                i_ += 6;
            } else if (e != '\0' && std::strchr("\"\\/bfnrt", e) != nullptr) {
                i_ += 2;
            } else {
                return false;
            }
        }
    }

    bool number() {
        std::size_t end = numberEnd(s_, i_);
        if (end == i_) return false;
        i_ = end;
        return true;
    }
};

// The index just past the value that starts at pos (valid text, no white space at pos).
std::size_t skipValue(std::string_view s, std::size_t pos) {
    char first = s[pos];
    if (first == '"') return stringEnd(s, pos);
    if (first != '{' && first != '[') {
        std::size_t i = pos;
        while (i < s.size() && !isJsonSpace(s[i]) && s[i] != ',' && s[i] != '}' && s[i] != ']') ++i;
        return i;
    }
    std::size_t depth = 0;
    std::size_t i = pos;
    while (i < s.size()) {
        char c = s[i];
        if (c == '"') {
            i = stringEnd(s, i);
            continue;
        }
        if (c == '{' || c == '[') {
            ++depth;
        } else if ((c == '}' || c == ']') && --depth == 0) {
            return i + 1;
        }
        ++i;
    }
    return s.size();
}

// Decodes the escape at s[i] (a backslash) into out; returns the bytes used.
std::size_t decodeEscape(std::string_view s, std::size_t i, std::string& out) {
    char e = i + 1 < s.size() ? s[i + 1] : '\0';
    switch (e) {
    case 'b': out += '\b'; return 2;
    case 'f': out += '\f'; return 2;
    case 'n': out += '\n'; return 2;
    case 'r': out += '\r'; return 2;
    case 't': out += '\t'; return 2;
    case 'u': break;
    default: out += e; return 2;  // \" \\ \/
    }
    if (std::size_t used = decodeUnicodeEscape(s, i, out)) return used;
    out += e;
    return 2;
}

}  // namespace

bool isValid(std::string_view text) { return Validator(text, nullptr).run(); }

std::optional<ValidatedText> validated(std::string_view text) {
    ValidatedText result;
    if (!Validator(text, &result.topMembers).run()) return std::nullopt;
    result.value = trimJsonSpace(text);
    return result;
}

std::string_view trimJsonSpace(std::string_view text) {
    while (!text.empty() && isJsonSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isJsonSpace(text.back())) text.remove_suffix(1);
    return text;
}

RawKind kindOf(std::string_view value) {
    switch (value.empty() ? 'n' : value.front()) {
    case 'n': return RawKind::Null;
    case 't':
    case 'f': return RawKind::Boolean;
    case '"': return RawKind::String;
    case '[': return RawKind::Array;
    case '{': return RawKind::Object;
    default: return RawKind::Number;
    }
}

std::vector<RawMember> objectMembers(std::string_view object) {
    std::vector<RawMember> members;
    std::size_t i = skipSpace(object, 1);
    while (i < object.size() && object[i] == '"') {
        std::size_t keyEnd = stringEnd(object, i);
        std::size_t valueStart = skipSpace(object, skipSpace(object, keyEnd) + 1);
        if (valueStart >= object.size()) break;
        std::size_t valueEnd = skipValue(object, valueStart);
        members.push_back({object.substr(i, keyEnd - i), object.substr(valueStart, valueEnd - valueStart)});
        i = skipSpace(object, valueEnd);
        if (i >= object.size() || object[i] != ',') break;
        i = skipSpace(object, i + 1);
    }
    return members;
}

std::vector<std::string_view> arrayElements(std::string_view array) {
    std::vector<std::string_view> elements;
    std::size_t i = skipSpace(array, 1);
    while (i < array.size() && array[i] != ']') {
        std::size_t end = skipValue(array, i);
        elements.push_back(array.substr(i, end - i));
        i = skipSpace(array, end);
        if (i >= array.size() || array[i] != ',') break;
        i = skipSpace(array, i + 1);
    }
    return elements;
}

std::string decodeString(std::string_view token) {
    std::string_view s = token.size() >= 2 ? token.substr(1, token.size() - 2) : std::string_view();
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        if (s[i] == '\\') {
            i += decodeEscape(s, i, out);
        } else {
            // A run up to the next escape goes through the policy for bytes in one piece.
            std::size_t next = std::min(s.find('\\', i), s.size());
            appendValidUtf8(out, s.substr(i, next - i));
            i = next;
        }
    }
    return out;
}

bool stringEquals(std::string_view token, std::string_view text) {
    if (token.size() < 2) return false;
    std::string_view inner = token.substr(1, token.size() - 2);
    if (inner.find('\\') == std::string_view::npos) return inner == text;
    return decodeString(token) == text;
}

}  // namespace brackle::json
