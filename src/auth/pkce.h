#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace brackle {

// n random bytes from the system's strong source as unpadded base64url; throws when it fails.
std::string randomUrlSafe(std::size_t n);

// A PKCE pair: the verifier (48 random bytes, 64 characters) and its S256 challenge.
std::pair<std::string, std::string> pkce();

// The S256 challenge of a verifier: base64url of SHA-256 of its characters.
std::string pkceChallenge(std::string_view verifier);

}  // namespace brackle
