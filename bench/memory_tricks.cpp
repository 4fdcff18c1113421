// One run of a tool command's memory work, with or without one trick, for perftests.sh to time
// as separate processes (the tricks act on the whole process):
//   perf_memory_tricks allocator tuned|plain FILE     decode, cache-encode and rebuild FILE's catalogue
//   perf_memory_tricks large-pages advised|plain MB   fill a fresh buffer of MB megabytes in 16 KB pieces
//   perf_memory_tricks write-catalogue FILE TOOLS     writes a generated tools/list result to FILE
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "catalog/catalog_json.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "support/dev_control_plane.h"

namespace {

using namespace brackle;

int allocator(bool tuned, const std::string& path) {
    if (tuned) platform::tuneAllocatorForShortRun();
    const platform::PaddedBytes body(platform::readFile(path));
    CacheTextString cache;
    decodeCatalogForCommand(body.view(), "bench-tool-0001", cache);
    const Catalog cat = decodeCatalog(body.view());
    const std::string again = encodeCatalog(cat);
    return again == cache.text ? 0 : 1;
}

int largePages(bool advised, std::size_t megabytes) {
    const std::size_t size = std::min<std::size_t>(megabytes, 256) << 20;
    std::unique_ptr<char[]> buffer(new char[size]);
    if (advised) platform::adviseLargeBuffer(buffer.get(), size);
    char piece[16384];
    std::memset(piece, 'x', sizeof piece);
    for (std::size_t at = 0; at + sizeof piece <= size; at += sizeof piece) std::memcpy(buffer.get() + at, piece, sizeof piece);
    return buffer[size / 2] == 'x' ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: perf_memory_tricks allocator|large-pages|write-catalogue MODE ARG\n");
        return 2;
    }
    const std::string trick = argv[1], mode = argv[2], arg = argv[3];
    const bool with = mode == "tuned" || mode == "advised";
    if (trick == "allocator") return allocator(with, arg);
    if (trick == "large-pages") return largePages(with, static_cast<std::size_t>(std::atoi(arg.c_str())));
    if (trick == "write-catalogue") {
        std::ofstream(mode, std::ios::binary) << testing::generatedCatalog(std::clamp(std::atoi(arg.c_str()), 1, 20000));
        return 0;
    }
    return 2;
}
