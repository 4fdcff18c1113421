// A gzip-compressed catalogue decoded whole by libdeflate into a buffer of the size its trailer
// names, against zlib's streaming inflate handing out 16 KiB pieces that are appended to a
// growing body, as an HTTP library's decoding callback does.
// Usage: perf_gzip_decoding [tools] [rounds]
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "perf_timing.h"
#include "platform/content_encoding.h"
#include "platform/padded_bytes.h"
#include "support/dev_control_plane.h"
#include "support/fake_mcp_server.h"

namespace {

brackle::platform::PaddedBytes inflatePiecewise(const std::string& gz) {
    brackle::platform::PaddedBytes body;
    body.reserve(gz.size() * 8);
    z_stream stream{};
    inflateInit2(&stream, 15 + 32);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
    stream.avail_in = static_cast<uInt>(gz.size());
    char piece[16384];
    int status = Z_OK;
    while (status == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(piece);
        stream.avail_out = sizeof piece;
        status = inflate(&stream, Z_NO_FLUSH);
        body.append(std::string_view(piece, sizeof piece - stream.avail_out));
    }
    inflateEnd(&stream);
    return body;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace brackle;
    const int tools = argc > 1 ? std::clamp(std::atoi(argv[1]), 1, 20000) : 5000;
    const int rounds = argc > 2 ? std::clamp(std::atoi(argv[2]), 1, 100) : 15;
    const std::string text = testing::generatedCatalog(tools);
    const std::string gz = testing::gzipCompress(text);
    std::size_t checked = 0;
    const double whole = perf::medianMs(rounds, [&] {
        platform::PaddedBytes body(gz);
        platform::decodeContent(body, "gzip", std::size_t{256} << 20);
        checked += body.size() == text.size();
    });
    const double piecewise = perf::medianMs(rounds, [&] { checked += inflatePiecewise(gz).size() == text.size(); });
    if (checked != 2 * static_cast<std::size_t>(rounds)) {
        std::fprintf(stderr, "perf_gzip_decoding: a decoding came out wrong\n");
        return 1;
    }
    std::printf("(%zu bytes, %zu compressed)\n", text.size(), gz.size());
    perf::report("gzip decoding whole (libdeflate) vs pieces", whole, piecewise);
    return 0;
}
