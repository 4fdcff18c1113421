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

// Standard base64 with padding (RFC 4648, section 4), as the system's library writes it.
std::string base64(std::string_view bytes);

// Unpadded base64url (RFC 4648, URL-safe alphabet, no "=").
std::string base64Url(std::string_view bytes);

}  // namespace brackle::platform
