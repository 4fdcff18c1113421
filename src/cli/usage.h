#pragma once
#include <string_view>

namespace brackle {

// The program's version, printed by --version and compared with the server's newest.
inline constexpr std::string_view kVersion = "0.4.10";

// The general help printed when no command is given.
std::string_view usageText();

}  // namespace brackle
