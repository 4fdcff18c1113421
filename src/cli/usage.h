#pragma once
#include <string_view>

namespace brackle {

// The general help printed when no command is given.
std::string_view usageText();

}  // namespace brackle
