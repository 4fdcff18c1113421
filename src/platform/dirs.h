#pragma once
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "settings/environment.h"

namespace brackle::platform {

// The user's home directory as the system reports it (HOME on POSIX), or nothing.
std::optional<std::string> homeDirectory(const Environment& env);

// The system's temporary directory (TMPDIR, else /tmp on POSIX).
std::string tempDirectory(const Environment& env);

// Joins path elements with the system's separator and cleans the result; empty elements are skipped.
std::string joinPath(std::initializer_list<std::string_view> parts);

// The shortest equivalent path by lexical processing ("a/./b/../c" is "a/c", "" is ".").
std::string cleanPath(std::string_view path);

// Everything before the last separator ("." when there is none).
std::string parentDirectory(std::string_view path);

}  // namespace brackle::platform
