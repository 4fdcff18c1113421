/*
 * Compresses sample text with libdeflate, hands it to decodeContent in a PaddedBytes together with
 * an encoding name and a size limit, and compares both the returned Decoding and the bytes left in
 * the body. Decoding replaces the body in place, but a refused body, bad or too large, must come
 * back exactly as it went in. The expected text is the input that was compressed, so no stored
 * samples are needed.
 */
#include "platform/content_encoding.h"

#include <gtest/gtest.h>
#include <libdeflate.h>

#include <string>

namespace brackle {
namespace {

using platform::Decoding;
using platform::PaddedBytes;

enum class Wrap { Gzip, Zlib, Raw };

// Gzip has the largest wrapper of the three (at least 18 bytes, against 6 for zlib and none for
// raw), so its bound plus 64 bytes of slack holds each of them; the string is then cut to the size
// libdeflate reports.
std::string compressed(const std::string& text, Wrap wrap) {
    libdeflate_compressor* c = libdeflate_alloc_compressor(6);
    std::string out(libdeflate_gzip_compress_bound(c, text.size()) + 64, '\0');
    std::size_t n = 0;
    switch (wrap) {
    case Wrap::Gzip: n = libdeflate_gzip_compress(c, text.data(), text.size(), out.data(), out.size()); break;
    case Wrap::Zlib: n = libdeflate_zlib_compress(c, text.data(), text.size(), out.data(), out.size()); break;
    case Wrap::Raw: n = libdeflate_deflate_compress(c, text.data(), text.size(), out.data(), out.size()); break;
    }
    libdeflate_free_compressor(c);
    out.resize(n);
    return out;
}

// Text that compresses well but not to nothing.
std::string sample(std::size_t bytes) {
    std::string text;
    // The number changes from entry to entry (0, 919, 838, ...), so the text is not one short
    // string repeated.
    for (std::size_t i = 0; text.size() < bytes; ++i) text += "{\"tool_" + std::to_string(i * 7919 % 1000) + "\":true},";
    text.resize(bytes);
    return text;
}

struct Case {
    const char* name;
    std::string encoding;
    std::string body;
    Decoding expected;
    std::string decoded;  // the body afterwards, when Done
};

TEST(DecodeContent, DecodesWhatItAcceptsAndRefusesTheRest) {
    const std::string a = sample(100000);
    const std::string b = sample(3000);
    std::string corrupt = compressed(a, Wrap::Gzip);
    corrupt[corrupt.size() / 2] = static_cast<char>(corrupt[corrupt.size() / 2] ^ 0x55);
    std::string wrongSize = compressed(a, Wrap::Gzip);
    // Gzip ends with the uncompressed size, lowest byte first. For 100000, or 0x186A0, the flip
    // turns A0 into A1, so the trailer claims 100001 while the data itself stays whole.
    wrongSize[wrongSize.size() - 4] = static_cast<char>(wrongSize[wrongSize.size() - 4] ^ 1);
    const Case cases[] = {
        {"not encoded", "", a, Decoding::Done, a},
        {"identity", "Identity", a, Decoding::Done, a},
        {"gzip", "gzip", compressed(a, Wrap::Gzip), Decoding::Done, a},
        {"x-gzip in capitals", " X-GZIP ", compressed(a, Wrap::Gzip), Decoding::Done, a},
        {"deflate as zlib data", "deflate", compressed(a, Wrap::Zlib), Decoding::Done, a},
        {"deflate as raw data", "deflate", compressed(a, Wrap::Raw), Decoding::Done, a},
        // The trailer of the last member names only that member's size.
        {"two gzip members", "gzip", compressed(a, Wrap::Gzip) + compressed(b, Wrap::Gzip), Decoding::Done, a + b},
        {"padding after the member", "gzip", compressed(b, Wrap::Gzip) + std::string(16, '\0'), Decoding::Done, b},
        {"empty gzip body", "gzip", "", Decoding::Done, ""},
        {"damaged data", "gzip", corrupt, Decoding::Bad, ""},
        {"a trailer that names another size", "gzip", wrongSize, Decoding::Bad, ""},
        {"not compressed at all", "gzip", a, Decoding::Bad, ""},
        {"an encoding not asked for", "br", a, Decoding::Bad, ""},
    };
    for (const Case& c : cases) {
        PaddedBytes body(c.body);
        // The limit of 1048576 bytes lies above the longest result here, 103000 bytes, so no row
        // meets it.
        EXPECT_EQ(platform::decodeContent(body, c.encoding, 1 << 20), c.expected) << c.name;
        EXPECT_EQ(body.text(), c.expected == Decoding::Done ? c.decoded : c.body) << c.name;
    }
}

TEST(DecodeContent, StopsAtTheLimitWhateverTheTrailerSays) {
    const std::string text = sample(200000);
    // The last trailer states a size of 1, though both members together hold 200001 bytes.
    std::string understated = compressed(text, Wrap::Gzip) + compressed("x", Wrap::Gzip);
    for (const std::string& gz : {compressed(text, Wrap::Gzip), understated}) {
        PaddedBytes body(gz);
        EXPECT_EQ(platform::decodeContent(body, "gzip", 150000), Decoding::TooLarge);
        EXPECT_EQ(body.text(), gz);
    }
    // The limit is inclusive: 200000 bytes pass a limit of 200000.
    PaddedBytes exact(compressed(text, Wrap::Gzip));
    EXPECT_EQ(platform::decodeContent(exact, "gzip", text.size()), Decoding::Done);
    EXPECT_EQ(exact.text(), text);
    // Zlib data carries no size at all, so the limit has to be found while decompressing.
    PaddedBytes deflated(compressed(text, Wrap::Zlib));
    EXPECT_EQ(platform::decodeContent(deflated, "deflate", 150000), Decoding::TooLarge);
}

}  // namespace
}  // namespace brackle
