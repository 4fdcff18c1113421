#pragma once
#include <string>

namespace brackle::platform {

// The full path of this program's own executable as UTF-8, or empty when the system does not say.
std::string ownExecutablePath();

}  // namespace brackle::platform
