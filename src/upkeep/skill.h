#pragma once
#include <string>
#include <vector>

#include "settings/context.h"

namespace brackle {

// `brackle skill [install [--global]]`: prints the skill document or installs it as SKILL.md.
void skillCommand(Context& ctx, const std::vector<std::string>& args);

}  // namespace brackle
