#pragma once
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brackle::platform {

// Compares two variable names as the system does: <0, 0 or >0.
int compareVariableNames(std::string_view a, std::string_view b);

// Every variable of this process as a name and a UTF-8 value, in the system's order.
std::vector<std::pair<std::string, std::string>> processEnvironment();

}  // namespace brackle::platform
