#pragma once
#include <string_view>

namespace brackle {

// The skill document, exactly as src/upkeep/skill.md holds it.
std::string_view skillDocument();

}  // namespace brackle
