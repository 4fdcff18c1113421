#pragma once
#include <cstddef>
#include <string_view>

#include "platform/padded_bytes.h"

namespace brackle::platform {

// The Accept-Encoding that both HTTP clients send: the encodings decodeContent reads.
inline constexpr std::string_view kAcceptedEncodings = "gzip, deflate";

// What became of a body handed to decodeContent.
enum class Decoding {
    Done,      // the body now holds the decoded bytes (or was not encoded)
    TooLarge,  // decoded, it would be larger than the limit; the body is left as it was
    Bad,       // an encoding not asked for, or data that does not decode; the body is left as it was
};

// Replaces a body sent with the given Content-Encoding ("", "identity", "gzip", "x-gzip" or
// "deflate", in any case) by its decoding of at most maxBytes. The whole body is decoded at once,
// into a buffer of the size that a gzip trailer declares, so nothing is copied while it grows.
Decoding decodeContent(PaddedBytes& body, std::string_view contentEncoding, std::size_t maxBytes);

}  // namespace brackle::platform
