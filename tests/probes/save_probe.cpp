// Saves the session over and over, alternating two large records, until it is killed (or a
// bound of 20 seconds passes). Tests kill it mid-write to show the file is always whole.
#include <chrono>
#include <iostream>

#include "auth/credentials_store.h"
#include "core/error.h"
#include "platform/console.h"
#include "settings/settings.h"

int main() {
    // Output as the program writes it: bytes, no line-end translation.
    brackle::platform::StandardStreams streams;
    const std::string path = brackle::credentialsPath(brackle::Environment::fromProcess());
    brackle::Credentials first;
    first.accessToken = std::string(200000, 'a');
    brackle::Credentials second;
    second.accessToken = std::string(200000, 'b');
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    try {
        for (long round = 0; round < 1000000 && std::chrono::steady_clock::now() < deadline; ++round) {
            brackle::saveCredentials(path, round % 2 == 0 ? first : second, std::cerr);
        }
    } catch (const brackle::Error& e) {
        std::cerr << "error: " << e.message() << "\n";
        return 1;
    }
    return 0;
}
