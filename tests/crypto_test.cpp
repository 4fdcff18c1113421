#include <gtest/gtest.h>

#include <string>

#include "platform/crypto.h"

namespace brackle {
namespace {

std::string hex(const std::string& bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
    return out;
}

TEST(Sha256, MatchesPublishedVectors) {
    const struct {
        std::string input;
        const char* digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases) EXPECT_EQ(hex(platform::sha256(c.input)), c.digest) << c.input.size();
}

TEST(RandomBytes, GivesTheCountAskedForAndDiffersBetweenDraws) {
    EXPECT_EQ(platform::randomBytes(0), "");
    const std::string first = platform::randomBytes(48);
    const std::string second = platform::randomBytes(48);
    EXPECT_EQ(first.size(), 48u);
    EXPECT_NE(first, second);
}

}  // namespace
}  // namespace brackle
