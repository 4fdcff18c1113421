// The tool command's one-pass read (decodeCatalogForCommand) against the one fetch path it would
// otherwise share with the other commands: build the whole catalogue, encode it for the cache and
// search it. Usage: perf_catalog_paths [tools] [rounds]
#include <cstdlib>
#include <cstdio>

#include "catalog/catalog_json.h"
#include "perf_timing.h"
#include "support/dev_control_plane.h"

int main(int argc, char** argv) {
    using namespace brackle;
    const int tools = argc > 1 ? std::clamp(std::atoi(argv[1]), 1, 20000) : 5000;
    const int rounds = argc > 2 ? std::clamp(std::atoi(argv[2]), 1, 100) : 15;
    const platform::PaddedBytes body(testing::generatedCatalog(tools));
    std::size_t sink = 0;
    const double onePass = perf::medianMs(rounds, [&] {
        CacheTextString cache;
        const CatalogForCommand fetched = decodeCatalogForCommand(body.view(), "bench-tool-0001", cache);
        sink += cache.text.size() + (fetched.found ? 1 : 0);
    });
    const double whole = perf::medianMs(rounds, [&] {
        const Catalog cat = decodeCatalog(body.view());
        const std::string bytes = encodeCatalog(cat);
        sink += bytes.size() + (find(cat, "bench-tool-0001") != nullptr ? 1 : 0);
    });
    std::printf("%d tools, %zu bytes\n", tools, body.size());
    perf::report("one-pass read for a tool command", onePass, whole);
    return sink == 0;
}
