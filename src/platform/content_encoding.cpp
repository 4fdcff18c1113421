#include "platform/content_encoding.h"

#include <libdeflate.h>

#include <algorithm>
#include <memory>

#include "core/ascii.h"
#include "core/text.h"

namespace brackle::platform {

namespace {

struct FreeDecompressor {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};
using Decompressor = std::unique_ptr<libdeflate_decompressor, FreeDecompressor>;

enum class Format { Gzip, Zlib, Raw };

// The decoded size a gzip member's trailer declares (modulo 4 GiB): a hint, never trusted.
std::size_t declaredGzipSize(std::string_view data) {
    if (data.size() < 18) return 0;
    const auto* tail = reinterpret_cast<const unsigned char*>(data.data() + data.size() - 4);
    return std::size_t{tail[0]} | std::size_t{tail[1]} << 8 | std::size_t{tail[2]} << 16 | std::size_t{tail[3]} << 24;
}

bool startsGzipMember(std::string_view data) {
    return data.size() >= 2 && static_cast<unsigned char>(data[0]) == 0x1f && static_cast<unsigned char>(data[1]) == 0x8b;
}

libdeflate_result decompressOne(libdeflate_decompressor* d, Format format, std::string_view in, char* out,
                                std::size_t room, std::size_t& used, std::size_t& written) {
    switch (format) {
    case Format::Gzip:
        return libdeflate_gzip_decompress_ex(d, in.data(), in.size(), out, room, &used, &written);
    case Format::Zlib:
        return libdeflate_zlib_decompress_ex(d, in.data(), in.size(), out, room, &used, &written);
    case Format::Raw:
        break;
    }
    return libdeflate_deflate_decompress_ex(d, in.data(), in.size(), out, room, &used, &written);
}

enum class Attempt { Done, NeedsRoom, Bad };

// Decodes the whole of `in` into `out`, which has room for `room` bytes. A gzip body may hold
// several members one after the other; bytes after the last that do not start another member are
// ignored, as other clients do.
Attempt decodeInto(libdeflate_decompressor* d, Format format, std::string_view in, PaddedBytes& out, std::size_t room) {
    out = PaddedBytes();
    out.reserve(room);
    char* const start = out.appendUninitialised(room);
    std::size_t filled = 0;
    do {
        std::size_t used = 0;
        std::size_t written = 0;
        const libdeflate_result result = decompressOne(d, format, in, start + filled, room - filled, used, written);
        if (result == LIBDEFLATE_INSUFFICIENT_SPACE) return Attempt::NeedsRoom;
        if (result != LIBDEFLATE_SUCCESS) return Attempt::Bad;
        filled += written;
        in.remove_prefix(used);
    } while (format == Format::Gzip && startsGzipMember(in));
    out.truncate(filled);
    return Attempt::Done;
}

}  // namespace

Decoding decodeContent(PaddedBytes& body, std::string_view contentEncoding, std::size_t maxBytes) {
    const std::string encoding = asciiLowered(trimSpace(contentEncoding));
    if (encoding.empty() || encoding == "identity" || body.empty()) return Decoding::Done;
    Format format = Format::Gzip;
    if (encoding == "deflate") {
        format = Format::Zlib;
    } else if (encoding != "gzip" && encoding != "x-gzip") {
        return Decoding::Bad;
    }
    const Decompressor decompressor(libdeflate_alloc_decompressor());
    if (!decompressor) throw std::bad_alloc();

    const std::string_view in = body.text();
    // A gzip trailer names the size, so one buffer of that size usually takes the whole body; a
    // wrong or missing figure only costs a retry with twice the room.
    std::size_t room = format == Format::Gzip ? declaredGzipSize(in) : 0;
    if (room == 0) room = in.size() * 4;
    room = std::clamp<std::size_t>(room, 4096, std::max<std::size_t>(maxBytes, 1));
    PaddedBytes out;
    while (true) {
        Attempt attempt = decodeInto(decompressor.get(), format, in, out, room);
        // "deflate" should be the zlib format, but some servers send raw deflate data under it.
        if (attempt == Attempt::Bad && format == Format::Zlib) {
            format = Format::Raw;
            continue;
        }
        if (attempt == Attempt::Bad) return Decoding::Bad;
        if (attempt == Attempt::Done) break;
        if (room >= maxBytes) return Decoding::TooLarge;
        room = room > maxBytes / 2 ? maxBytes : room * 2;
    }
    body = std::move(out);
    return Decoding::Done;
}

}  // namespace brackle::platform
