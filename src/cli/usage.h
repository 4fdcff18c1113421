#pragma once
#include <string_view>

#include "program_version.h"  // kVersion, generated from the build's BRACKLE_VERSION

namespace brackle {

// The general help printed when no command is given.
std::string_view usageText();

}  // namespace brackle
