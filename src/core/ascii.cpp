/*
 * Implements the byte-wise scans, case folding and name lookup with plain loops that ignore the
 * locale.
 */
#include "core/ascii.h"

#include <algorithm>

namespace brackle {

bool hasAsciiControl(std::string_view text) {
    for (char c : text) {
        if (isAsciiControl(c)) return true;
    }
    return false;
}

std::string asciiLowered(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = asciiLower(c);
    return out;
}

bool equalIgnoringAsciiCase(std::string_view a, std::string_view b) {
    // Sizes are compared first because std::equal reads as many bytes from b as a holds.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return asciiLower(x) == asciiLower(y); });
}

std::string firstValue(const NamedValues& entries, std::string_view name, NameMatch match) {
    for (const auto& [key, value] : entries) {
        if (match == NameMatch::Exact ? key == name : equalIgnoringAsciiCase(key, name)) return value;
    }
    // An entry with an empty value looks the same as no entry.
    return {};
}

}  // namespace brackle
