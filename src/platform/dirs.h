#pragma once
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "platform/environment.h"

namespace brackle::platform {

// The user's home directory as the system reports it (HOME on POSIX, USERPROFILE on Windows), or nothing.
std::optional<std::string> homeDirectory(const Environment& env);

// Why homeDirectory found nothing, in the system's own words for its setting.
extern const char* const kHomeUnsetReason;

// The system's temporary directory (TMPDIR, else /tmp on POSIX; TMP, TEMP, USERPROFILE, else the
// Windows directory on Windows).
std::string tempDirectory(const Environment& env);

// Joins path elements with the system's separator and cleans the result; empty elements are skipped.
std::string joinPath(std::initializer_list<std::string_view> parts);

// The shortest equivalent path by lexical processing ("a/./b/../c" is "a/c", "" is "."), written
// with the system's separator.
std::string cleanPath(std::string_view path);

// Everything before the last separator ("." when there is none).
std::string parentDirectory(std::string_view path);

// path, an absolute path written the POSIX way ("/run/x"), when it names one fixed place on this
// system; nothing where such a path is read against the current drive (Windows), so that whoever
// chose the working directory's drive would choose the file.
std::optional<std::string> fixedSystemPath(std::string_view path);

// A path from UTF-8 text; program text is UTF-8 on every system, whatever the local code page.
std::filesystem::path pathFromUtf8(std::string_view text);

// A path as UTF-8 text.
std::string utf8FromPath(const std::filesystem::path& path);

}  // namespace brackle::platform
