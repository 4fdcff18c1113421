#pragma once
#include <string_view>

namespace brackle {

// The completion scripts, exactly as src/cli/completion/brackle.<shell> hold them.
std::string_view bashCompletionScript();
std::string_view zshCompletionScript();
std::string_view fishCompletionScript();
std::string_view powerShellCompletionScript();

}  // namespace brackle
