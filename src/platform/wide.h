#pragma once
// Conversions between the program's UTF-8 text and the UTF-16 of the Windows API; used by the
// Windows halves of the platform layer only.
#include <string>
#include <string_view>

namespace brackle::platform {

// UTF-8 text as UTF-16; invalid bytes become U+FFFD.
std::wstring wideFromUtf8(std::string_view text);

// UTF-16 text as UTF-8; unpaired surrogates become U+FFFD.
std::string utf8FromWide(std::wstring_view text);

// The system's message for an error code (GetLastError, a WinHTTP or BCrypt code), without its line end.
std::string systemMessage(unsigned long code);

// Appends one argument to a command line, quoted so that the C runtime's parser of the child
// reads it back unchanged.
void appendQuotedArgument(std::wstring& line, std::wstring_view argument);

}  // namespace brackle::platform
