#include "platform/crypto.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "core/error.h"

namespace brackle::platform {

namespace {

Error openSslError(std::string_view fallback) {
    unsigned long code = ERR_get_error();
    if (code == 0) return Error(std::string(fallback));
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    return Error(buffer);
}

}  // namespace

// OpenSSL draws on the kernel's source itself (getrandom on Linux, getentropy on macOS), so no
// system call differs here.
std::string randomBytes(std::size_t n) {
    std::string bytes(n, '\0');
    if (n > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(n)) != 1) {
        throw openSslError("the random source failed");
    }
    return bytes;
}

std::string sha256(std::string_view text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
        throw openSslError("SHA-256 failed");
    }
    return std::string(reinterpret_cast<const char*>(digest), length);
}

std::string base64(std::string_view bytes) {
    // Four characters for every three bytes or part of them, and the library's closing NUL.
    std::string text((bytes.size() + 2) / 3 * 4 + 1, '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                        reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    text.resize(written < 0 ? 0 : static_cast<std::size_t>(written));
    return text;
}

}  // namespace brackle::platform
