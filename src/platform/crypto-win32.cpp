/*
 * Provides random bytes, SHA-256 and padded base64 through the Windows CNG and CryptoAPI
 * libraries. Failures surface as an Error; those from CNG carry the status code in hexadecimal.
 * Hashing carries one status through its steps, each running only while the previous ones
 * succeeded, and throws only once the handles are closed.
 */
#include "platform/crypto.h"

#include <windows.h>
#include <bcrypt.h>
#include <wincrypt.h>

#include <cstdio>

#include "core/error.h"

namespace brackle::platform {

namespace {

Error bcryptError(std::string_view operation, NTSTATUS status) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lx", static_cast<unsigned long>(status));
    return Error(std::string(operation) + " failed (status " + code + ")");
}

}  // namespace

std::string randomBytes(std::size_t n) {
    std::string bytes(n, '\0');
    if (n == 0) return bytes;
    // The null algorithm handle goes with BCRYPT_USE_SYSTEM_PREFERRED_RNG, which needs no provider
    // to be opened or closed.
    NTSTATUS status = ::BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(bytes.data()), static_cast<ULONG>(n),
                                        BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (!BCRYPT_SUCCESS(status)) throw bcryptError("the random source", status);
    return bytes;
}

std::string sha256(std::string_view text) {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    NTSTATUS status = ::BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
    if (!BCRYPT_SUCCESS(status)) throw bcryptError("SHA-256", status);
    BCRYPT_HASH_HANDLE hash = nullptr;
    std::string digest(32, '\0');
    status = ::BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0);
    if (BCRYPT_SUCCESS(status)) {
        // Large inputs go in pieces: one call takes at most 4 GB.
        std::string_view rest = text;
        // Empty text skips the loop, and the finish call below then yields the digest of the empty
        // message.
        while (BCRYPT_SUCCESS(status) && !rest.empty()) {
            const auto piece = static_cast<ULONG>(rest.size() < (1u << 30) ? rest.size() : (1u << 30));
            status = ::BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(rest.data())), piece, 0);
            rest.remove_prefix(piece);
        }
        if (BCRYPT_SUCCESS(status)) {
            status = ::BCryptFinishHash(hash, reinterpret_cast<PUCHAR>(digest.data()), 32, 0);
        }
        ::BCryptDestroyHash(hash);
    }
    ::BCryptCloseAlgorithmProvider(algorithm, 0);
    // Thrown this late because the handles have no owner to release them: an earlier throw would
    // leak them.
    if (!BCRYPT_SUCCESS(status)) throw bcryptError("SHA-256", status);
    return digest;
}

std::string base64(std::string_view bytes) {
    if (bytes.empty()) return {};
    const auto* data = reinterpret_cast<const BYTE*>(bytes.data());
    const auto size = static_cast<DWORD>(bytes.size());
    const DWORD flags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
    DWORD length = 0;
    // With no buffer the call only reports the size needed, closing NUL included: three bytes of
    // input give 5 here, and the second call then sets length to 4.
    if (!::CryptBinaryToStringA(data, size, flags, nullptr, &length)) throw Error("base64 encoding failed");
    std::string text(length, '\0');
    if (!::CryptBinaryToStringA(data, size, flags, text.data(), &length)) throw Error("base64 encoding failed");
    text.resize(length);  // the second call counts without the closing NUL
    return text;
}

}  // namespace brackle::platform
