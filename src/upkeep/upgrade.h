#pragma once
#include "settings/context.h"

namespace brackle {

// `brackle upgrade`: installs the current client with npm, or refuses inside the Agent Vell.
void upgrade(Context& ctx);

}  // namespace brackle
