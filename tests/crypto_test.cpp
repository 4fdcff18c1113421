/*
 * Checks hashing, random bytes and base64 against known answers or simple properties. The calls
 * are independent and need no order.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/crypto.h"

namespace brackle {
namespace {

// The bytes are read as unsigned: 0xe3 gives the indexes 14 and 3, while a signed char would shift
// to a negative index.
std::string hex(const std::string& bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
    return out;
}

// The 56-byte input does not fit one 64-byte block with its padding (56 + 1 + 8 = 65), so a second
// block is needed. The million letters fill exactly 15625 blocks.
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

// One hundred bytes are 33 groups of three, giving 132 letters, and one byte over. That byte,
// 0xff, splits into 111111 and 110000, so one more slash and a w follow, then the padding.
TEST(Base64, WritesTheStandardAndTheUrlSafeAlphabets) {
    // RFC 4648 vectors; base64url has the URL-safe letters and no padding. Long input stays on one line.
    const struct {
        std::string bytes, standard, urlSafe;
    } cases[] = {
        {"", "", ""},
        {"f", "Zg==", "Zg"},
        {"fo", "Zm8=", "Zm8"},
        {"foo", "Zm9v", "Zm9v"},
        {"foob", "Zm9vYg==", "Zm9vYg"},
        {"\xfb\xff", "+/8=", "-_8"},
        {std::string(100, '\xff'), std::string(133, '/') + "w==", std::string(133, '_') + "w"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::base64(c.bytes), c.standard) << c.urlSafe;
        EXPECT_EQ(platform::base64Url(c.bytes), c.urlSafe);
    }
}

}  // namespace
}  // namespace brackle
