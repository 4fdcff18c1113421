// Placeholder until this unit is built.
#include "auth/session_commands.h"
#include "core/error.h"

namespace brackle {

void listOrganizations(Context&) { throw Error("session commands are not available yet"); }
void selectOrganization(Context&, std::string_view) { throw Error("session commands are not available yet"); }
void logout(Context&) { throw Error("session commands are not available yet"); }
void whoami(Context&) { throw Error("session commands are not available yet"); }

}  // namespace brackle
