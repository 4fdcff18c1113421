#include <gtest/gtest.h>

#include "core/error.h"
#include "platform/ca_certificates.h"
#include "platform/files.h"
#include "support/test_support.h"

namespace brackle::platform {
namespace {

TEST(FindCaCertificates, EnvironmentFirstThenBundlesThenDirectories) {
    struct Case {
        std::string certFile, certDir;
        std::vector<std::string> files;  // made under the test's root
        std::string wantFile, wantDirectory;  // relative to the root, unless from the environment
    };
    const Case cases[] = {
        // The variables win as given, even over a bundle that exists, and are not checked here.
        {"/my/ca.pem", "", {"/etc/ssl/certs/ca-certificates.crt"}, "/my/ca.pem", ""},
        {"", "/my/certs", {}, "", "/my/certs"},
        {"/my/ca.pem", "/my/certs", {}, "/my/ca.pem", "/my/certs"},
        // Bundles in their order: Debian's before Fedora's, Alpine's last.
        {"", "", {"/etc/pki/tls/certs/ca-bundle.crt", "/etc/ssl/certs/ca-certificates.crt"},
         "/etc/ssl/certs/ca-certificates.crt", ""},
        {"", "", {"/etc/ssl/cert.pem", "/etc/ssl/ca-bundle.pem"}, "/etc/ssl/ca-bundle.pem", ""},
        {"", "", {"/etc/ssl/cert.pem"}, "/etc/ssl/cert.pem", ""},
        // No bundle: a directory of hashed certificates.
        {"", "", {"/etc/pki/tls/certs/1a2b3c4d.0"}, "", "/etc/pki/tls/certs"},
    };
    for (const auto& c : cases) {
        testing::TempDir root;
        for (const auto& file : c.files) {
            createDirectories(root.path() + file.substr(0, file.rfind('/')), 0755);
            testing::writeText(root.path() + file, "-----BEGIN CERTIFICATE-----\n");
        }
        CaCertificates found = findCaCertificates(c.certFile, c.certDir, root.path());
        auto rooted = [&](const std::string& want, const std::string& fromEnv) {
            return want.empty() || !fromEnv.empty() ? want : root.path() + want;
        };
        EXPECT_EQ(found.file, rooted(c.wantFile, c.certFile)) << c.wantFile;
        EXPECT_EQ(found.directory, rooted(c.wantDirectory, c.certDir)) << c.wantDirectory;
    }
}

TEST(FindCaCertificates, NoneFoundNamesEveryPlace) {
    testing::TempDir root;
    // An empty certificate directory, as a system without CA certificates may have, trusts nothing.
    createDirectories(root.path() + "/etc/ssl/certs", 0755);
    try {
        findCaCertificates("", "", root.path());
        FAIL() << "expected an error";
    } catch (const Error& error) {
        EXPECT_EQ(error.message(),
                  "no CA certificates to check https servers with in /etc/ssl/certs/ca-certificates.crt, "
                  "/etc/pki/tls/certs/ca-bundle.crt, /etc/ssl/ca-bundle.pem, /etc/pki/tls/cacert.pem, "
                  "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem, /etc/ssl/cert.pem, /etc/ssl/certs, "
                  "/etc/pki/tls/certs — install the system's CA certificates (the ca-certificates package) "
                  "or set SSL_CERT_FILE");
    }
}

}  // namespace
}  // namespace brackle::platform
