#pragma once
#include <string>
#include <string_view>

#include "core/time.h"
#include "settings/context.h"

namespace brackle {

// `brackle orgs`: lists the stored organizations, marking the active one.
void listOrganizations(Context& ctx);

// `brackle org <slug>`: makes a stored organization the active one.
void selectOrganization(Context& ctx, std::string_view slug);

// `brackle logout`: removes the session file.
void logout(Context& ctx);

// `brackle whoami`: says which credential source is in force, never the credential.
void whoami(Context& ctx);

// The time from now until a later instant, rounded to whole seconds (a half rounds up), written
// as 0s, 42s, 4m0s or 26h3m7s; hours are never folded into days. until must not be before now.
std::string formatRemaining(const TimePoint& now, const TimePoint& until);

}  // namespace brackle
