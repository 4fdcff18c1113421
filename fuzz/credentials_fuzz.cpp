// The session file's reader: whatever it reads must write back and read the same.
#include <cstddef>
#include <cstdint>
#include <string>

#include "auth/credentials_store.h"
#include "core/error.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace brackle;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    Credentials session;
    try {
        session = decodeCredentials(text);
    } catch (const Error&) {
        // Refusing the text is a valid outcome; the checks below concern only sessions that were
        // read.
        return 0;
    }
    const std::string encoded = encodeCredentials(session);
    // Compares two encodings, not the encoding with the input, because the input may be spaced or
    // ordered differently and still be valid.
    FUZZ_CHECK(encodeCredentials(decodeCredentials(encoded)) == encoded);
    const ActiveCredential active = activeOrganizationCredential(session);
    // A session with organizations must yield an active one that is really among them.
    if (!session.organizations.empty()) FUZZ_CHECK(active.found && session.organizations.count(active.slug) == 1);
    FUZZ_CHECK(organizationNames(session).size() == session.organizations.size());
    return 0;
}
