/*
 * Checks the PKCE pair and the random state string against a published example and against the
 * lengths and alphabet that URLs need.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "auth/pkce.h"
#include "platform/crypto.h"

namespace brackle {
namespace {

bool urlSafe(const std::string& text) {
    return text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_") ==
           std::string::npos;
}

TEST(Pkce, VerifierChallengeAndStateHaveTheirShapes) {
    // RFC 7636, appendix B.
    EXPECT_EQ(pkceChallenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");

    std::set<std::string> seen;
    for (int i = 0; i < 8; ++i) {
        auto [verifier, challenge] = pkce();
        EXPECT_EQ(verifier.size(), 64u);
        EXPECT_TRUE(urlSafe(verifier)) << verifier;
        EXPECT_EQ(challenge, platform::base64Url(platform::sha256(verifier)));
        // SHA-256 gives 32 bytes, 256 bits, which at 6 bits a character take 43 characters without
        // padding; in the same way the state's 24 bytes make exactly 32.
        EXPECT_EQ(challenge.size(), 43u);
        std::string state = randomUrlSafe(24);
        EXPECT_EQ(state.size(), 32u);
        EXPECT_TRUE(urlSafe(state)) << state;
        seen.insert(verifier);
        seen.insert(state);
    }
    // Eight rounds with two values each: one repeat would leave fewer than 16.
    EXPECT_EQ(seen.size(), 16u) << "random values repeat";
}

}  // namespace
}  // namespace brackle
