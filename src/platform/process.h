#pragma once
#include <string>
#include <vector>

namespace brackle::platform {

// Starts program (looked up on the search path, no shell) with args and does not wait for it;
// a failure to start is ignored.
void startDetached(const std::string& program, const std::vector<std::string>& args) noexcept;

// Runs program (looked up on the search path, no shell) with args, empty standard input and this
// process's standard output and error, and waits for it. Throws an Error whose message is the
// reason ("exit status 1", or why it could not start) when it fails.
void runAndWait(const std::string& program, const std::vector<std::string>& args);

// Opens url in the user's browser with the system's URL opener, without waiting; failures are ignored.
void openUrl(const std::string& url) noexcept;

}  // namespace brackle::platform
