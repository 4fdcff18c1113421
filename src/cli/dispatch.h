#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "settings/context.h"

namespace brackle {

// Runs one command line (the arguments after the program's name); throws the command's Error.
void run(Context& ctx, const std::vector<std::string>& args);

// Refuses arguments to a built-in command that takes none.
void requireNoArgs(std::string_view command, const std::vector<std::string>& rest);

}  // namespace brackle
