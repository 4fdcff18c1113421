// Placeholder until this unit is built.
#include "auth/login.h"
#include "core/error.h"

namespace brackle {

void login(Context&) { throw Error("sign-in is not available yet"); }

}  // namespace brackle
