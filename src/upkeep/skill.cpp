// Placeholder until this unit is built.
#include "upkeep/skill.h"
#include "core/error.h"

namespace brackle {

void skillCommand(Context&, const std::vector<std::string>&) { throw Error("the skill is not available yet"); }

}  // namespace brackle
