#pragma once
#include <string_view>

#include "core/context.h"

namespace brackle {

// `brackle orgs`: lists the stored organizations, marking the active one.
void listOrganizations(Context& ctx);

// `brackle org <slug>`: makes a stored organization the active one.
void selectOrganization(Context& ctx, std::string_view slug);

// `brackle logout`: removes the session file.
void logout(Context& ctx);

// `brackle whoami`: says which credential source is in force, never the credential.
void whoami(Context& ctx);

}  // namespace brackle
