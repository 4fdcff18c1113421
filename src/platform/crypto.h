#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace brackle::platform {

// n bytes from the system's cryptographically strong random source; throws an Error with the
// source's reason when it fails.
std::string randomBytes(std::size_t n);

// The 32-byte SHA-256 digest of text; throws an Error with the library's reason when it fails.
std::string sha256(std::string_view text);

}  // namespace brackle::platform
