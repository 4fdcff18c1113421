// Chooses the bearer token the way an MCP call does, in a process of its own, so tests can run
// many at once. Prints "ok " and a short digest of the token (never the token), or the error.
// The one argument is the path where the Agent Vell key would be mounted.
#include <iostream>


#include "auth/bearer_token.h"
#include "core/error.h"
#include "platform/console.h"
#include "platform/crypto.h"
#include "settings/context.h"

namespace {

std::string shortDigest(const std::string& text) {
    const std::string digest = brackle::platform::sha256(text);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < 4; ++i) {
        const auto byte = static_cast<unsigned char>(digest[i]);
        out += kHex[byte >> 4];
        out += kHex[byte & 0xF];
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    // Output as the program writes it: bytes, no line-end translation.
    brackle::platform::StandardStreams streams;
    if (argc != 2) {
        std::cerr << "usage: bearer_probe <mounted key path>\n";
        return 2;
    }
    brackle::Context ctx(brackle::Io{std::cin, std::cout, std::cerr}, brackle::Environment::fromProcess(), argv[1]);
    try {
        std::string token = brackle::bearerToken(ctx);
        std::cout << "ok " << shortDigest(token) << "\n";
        return 0;
    } catch (const brackle::Error& e) {
        std::cerr << "error: " << e.message() << "\n";
        return 1;
    }
}
