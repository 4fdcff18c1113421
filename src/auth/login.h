#pragma once
#include "settings/context.h"

namespace brackle {

// Signs in through the browser (or a pasted fallback code) and replaces the stored session.
void login(Context& ctx);

}  // namespace brackle
