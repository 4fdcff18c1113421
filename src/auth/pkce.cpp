/*
 * Draws random bytes for a URL-safe verifier, then hashes that encoded text rather than the raw
 * bytes, using the platform's crypto functions.
 */
#include "auth/pkce.h"

#include "platform/crypto.h"

namespace brackle {

std::string randomUrlSafe(std::size_t n) { return platform::base64Url(platform::randomBytes(n)); }

std::string pkceChallenge(std::string_view verifier) { return platform::base64Url(platform::sha256(verifier)); }

std::pair<std::string, std::string> pkce() {
    std::string verifier = randomUrlSafe(48);
    std::string challenge = pkceChallenge(verifier);
    return {std::move(verifier), std::move(challenge)};
}

}  // namespace brackle
