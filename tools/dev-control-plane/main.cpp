// A control plane on this machine for trying brackle by hand: an MCP endpoint with a handful of
// realistic tools, or generated catalogues for benchmarks, and the sign-in flow of `brackle login`
// (its access tokens are accepted beside the API key).
//
//   brackle-dev-server [--port N] [--api-key KEY] [--generated-tools N] [--token-lifetime SECONDS]
//                      [--tls-cert CHAIN.pem --tls-key KEY.pem]
//
// With a certificate and key it serves https, for trying the client's certificate checks with a
// test CA (SSL_CERT_FILE pointing at the CA).
// The first line on standard output is the MCP URL; the server runs until SIGINT or SIGTERM.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/dev_control_plane.h"
#include "support/dev_sign_in.h"
#include "support/fake_http.h"
#include "support/fake_mcp_server.h"

namespace {

// Set by the stop signals; the only state a signal handler may touch.
volatile std::sig_atomic_t stopRequested = 0;

void requestStop(int) { stopRequested = 1; }

struct Options {
    int port = 0;
    std::string apiKey = brackle::testing::kDevApiKey;
    int generatedTools = 0;
    int tokenLifetime = 3600;
    brackle::testing::TlsFiles tls;
};

int usage() {
    std::cerr << "usage: brackle-dev-server [--port N] [--api-key KEY] [--generated-tools N] [--token-lifetime "
                 "SECONDS] [--tls-cert CHAIN.pem --tls-key KEY.pem]\n";
    return 2;
}

bool parseNumber(const std::string& text, int& value) {
    try {
        std::size_t used = 0;
        value = std::stoi(text, &used);
        return used == text.size() && value >= 0;
    } catch (const std::exception&) {
        return false;
    }
}

bool parseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        std::string flag = argv[i];
        if (i + 1 >= argc) return false;
        std::string value = argv[++i];
        if (flag == "--port") {
            if (!parseNumber(value, options.port) || options.port > 65535) return false;
        } else if (flag == "--api-key") {
            options.apiKey = value;
        } else if (flag == "--generated-tools") {
            if (!parseNumber(value, options.generatedTools)) return false;
        } else if (flag == "--token-lifetime") {
            if (!parseNumber(value, options.tokenLifetime) || options.tokenLifetime == 0) return false;
        } else if (flag == "--tls-cert") {
            options.tls.certificateChain = value;
        } else if (flag == "--tls-key") {
            options.tls.privateKey = value;
        } else {
            return false;
        }
    }
    // A certificate needs its key and the other way round.
    if (options.tls.certificateChain.empty() != options.tls.privateKey.empty()) return false;
    return !options.apiKey.empty();
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parseOptions(argc, argv, options)) return usage();

    std::signal(SIGINT, requestStop);
    std::signal(SIGTERM, requestStop);

    try {
        auto http = options.tls.certificateChain.empty()
                        ? std::make_unique<brackle::testing::FakeHttpServer>(options.port)
                        : std::make_unique<brackle::testing::FakeHttpServer>(options.port, options.tls);
        brackle::testing::FakeMcpServer mcp(*http);
        brackle::testing::serveDevTools(mcp, options.apiKey, options.generatedTools);
        // Tokens issued at sign-in are accepted beside the API key for as long as the server runs.
        std::mutex acceptedMutex;
        std::vector<std::string> accepted = {options.apiKey};
        brackle::testing::DevSignIn::Options signIn;
        signIn.tokenLifetime = std::chrono::seconds(options.tokenLifetime);
        signIn.onAccessToken = [&](const std::string& token) {
            std::lock_guard<std::mutex> lock(acceptedMutex);
            accepted.push_back(token);
            mcp.setAcceptedTokens(accepted);
        };
        brackle::testing::DevSignIn auth(*http, signIn);
        http->start();
        std::cout << mcp.url() << std::endl;
        std::cerr << "brackle-dev-server: MCP endpoint " << mcp.url() << ", API key " << options.apiKey
                  << "\n  BRACKLE_MCP_URL=" << mcp.url() << " BRACKLE_API_KEY=" << options.apiKey
                  << " brackle commands\n  BRACKLE_MCP_URL=" << mcp.url() << " brackle login\n";
        while (stopRequested == 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } catch (const std::exception& failure) {
        std::cerr << "brackle-dev-server: " << failure.what() << '\n';
        return 1;
    }
    return 0;
}
