// Times reading and writing a platform-sized catalogue (about 1,000 tools with 12 properties each),
// once on fresh memory and then at its best, and prints the figures. Usage: catalog_timing [rounds]
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>

#include "catalog/catalog_json.h"
#include "support/test_support.h"
#include "platform/console.h"

namespace {

double millisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    // Output as the program writes it: bytes, no line-end translation.
    brackle::platform::StandardStreams streams;
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    const brackle::Catalog big = brackle::testing::largeCatalogue();
    double bestEncode = 1e9, bestDecode = 1e9;
    std::size_t bytes = 0;
    for (int round = 0; round < rounds; ++round) {
        auto start = std::chrono::steady_clock::now();
        const std::string json = brackle::encodeCatalog(big);
        const double encoded = millisecondsSince(start);
        start = std::chrono::steady_clock::now();
        const brackle::Catalog back = brackle::decodeCatalog(json);
        const double decoded = millisecondsSince(start);
        bytes = json.size();
        // The first round pays for fresh memory; later ones show the work itself.
        if (round == 0) std::cout << "first round: encode " << encoded << " ms, decode " << decoded << " ms\n";
        bestEncode = std::min(bestEncode, encoded);
        bestDecode = std::min(bestDecode, decoded);
        if (back.tools.size() != big.tools.size()) return 1;
    }
    std::cout << "best of " << rounds << " on " << bytes << " bytes: encode " << bestEncode << " ms, decode "
              << bestDecode << " ms\n";
}
