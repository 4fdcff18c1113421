#include "platform/ca_certificates.h"

#include <array>
#include <filesystem>

#include "core/error.h"
#include "platform/dirs.h"
#include "platform/files.h"

namespace brackle::platform {

namespace {

// Debian, Ubuntu, Arch and Gentoo; Fedora and RHEL; openSUSE; older Red Hat layouts; CentOS and
// RHEL from 7; Alpine and macOS. On macOS /etc/ssl/cert.pem is the system's own bundle, which its
// curl reads and updates of the system keep; roots added only to the Keychain (a company's proxy)
// are not in it, and SSL_CERT_FILE names a bundle that has them.
constexpr std::array<std::string_view, 6> kBundleFiles = {
    "/etc/ssl/certs/ca-certificates.crt",
    "/etc/pki/tls/certs/ca-bundle.crt",
    "/etc/ssl/ca-bundle.pem",
    "/etc/pki/tls/cacert.pem",
    "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",
    "/etc/ssl/cert.pem",
};

// Hashed certificate directories, for systems that have no single bundle.
constexpr std::array<std::string_view, 2> kDirectories = {
    "/etc/ssl/certs",
    "/etc/pki/tls/certs",
};

// A directory with at least one entry: an empty certificate directory trusts nothing.
bool holdsEntries(const std::string& path) {
    std::error_code failure;
    std::filesystem::directory_iterator entries(pathFromUtf8(path), failure);
    return !failure && entries != std::filesystem::directory_iterator();
}

}  // namespace

CaCertificates findCaCertificates(std::string_view certFile, std::string_view certDir, std::string_view root) {
    if (!certFile.empty() || !certDir.empty()) return {std::string(certFile), std::string(certDir)};
    for (std::string_view file : kBundleFiles) {
        std::string path = std::string(root) + std::string(file);
        if (pathExists(path) && !isDirectory(path)) return {std::move(path), ""};
    }
    for (std::string_view directory : kDirectories) {
        std::string path = std::string(root) + std::string(directory);
        if (isDirectory(path) && holdsEntries(path)) return {"", std::move(path)};
    }
    std::string places;
    for (std::string_view file : kBundleFiles) places += std::string(file) + ", ";
    for (std::string_view directory : kDirectories) places += std::string(directory) + ", ";
    places.resize(places.size() - 2);
    throw Error("no CA certificates to check https servers with in " + places +
                " — install the system's CA certificates (the ca-certificates package) or set SSL_CERT_FILE");
}

}  // namespace brackle::platform
