#pragma once
#include <string>
#include <string_view>

namespace brackle {

// Appends value as a quoted JSON string, with the escapes JSON requires (and no others); bytes
// that are not UTF-8 are written as U+FFFD. Steps over plain ASCII eight bytes at a time.
void appendCatalogString(std::string& out, std::string_view value);

}  // namespace brackle
