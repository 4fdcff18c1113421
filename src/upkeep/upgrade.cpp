// Placeholder until this unit is built.
#include "upkeep/upgrade.h"
#include "core/error.h"

namespace brackle {

void upgrade(Context&) { throw Error("upgrade is not available yet"); }

}  // namespace brackle
