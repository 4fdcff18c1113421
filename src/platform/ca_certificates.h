#pragma once
#include <string>
#include <string_view>

namespace brackle::platform {

// Where TLS finds the certificates of the authorities it trusts: a bundle file, a directory of
// hashed certificates, or both; an empty member is not used.
struct CaCertificates {
    std::string file;
    std::string directory;
};

// The trusted certificates for https when the TLS library has no configured default (a static
// build runs on systems whose layout it cannot know): SSL_CERT_FILE and SSL_CERT_DIR as given,
// else the first bundle file, then directory, of the major Linux distributions that exists under
// root ("" for this system's own). Throws an Error naming every place looked at when none exists.
CaCertificates findCaCertificates(std::string_view certFile, std::string_view certDir, std::string_view root = "");

}  // namespace brackle::platform
