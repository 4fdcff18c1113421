// The authorization server's answers: the discovery document, the registration answer and the
// token endpoint's answer. The first byte chooses which reader gets the rest.
#include <cstddef>
#include <cstdint>
#include <string>

#include "auth/auth_client.h"
#include "core/error.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace brackle;
    if (size == 0) return 0;
    const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
    const long status = 200 + data[0] % 7 * 50;
    try {
        switch (data[0] % 3) {
        case 0: {
            ServerMetadata metadata = decodeServerMetadata(body);
            FUZZ_CHECK(!metadata.authorization.empty() && !metadata.token.empty());
            requireProtectedEndpoint("token endpoint", metadata.token);
            break;
        }
        case 1:
            FUZZ_CHECK(!decodeRegistrationAnswer(body, status).empty());
            break;
        default: {
            const ServerMetadata metadata{"https://issuer.example", "https://a.example/authorize",
                                          "https://a.example/token", ""};
            const TimePoint now = addSeconds(TimePoint{}, 63'900'000'000);
            Credentials session = decodeTokenAnswer(body, status, metadata, {{"client_id", "c"}}, now);
            FUZZ_CHECK(!session.accessToken.empty());
            FUZZ_CHECK(session.organizations.empty() == session.activeOrganization.empty());
            // What the answer gave must be storable: the session file reads back what was saved.
            const std::string encoded = encodeCredentials(session);
            FUZZ_CHECK(encodeCredentials(decodeCredentials(encoded)) == encoded);
            break;
        }
        }
    } catch (const Error&) {
    }
    return 0;
}
