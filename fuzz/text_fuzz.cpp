// Small readers of outside text: RFC 3339 times (the session file), versions (a response header),
// URLs (the endpoint setting, discovery and Location headers), and the helpers that quote or
// escape such text for the terminal.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/terminal_text.h"
#include "core/text.h"
#include "core/time.h"
#include "core/url.h"
#include "fuzz_support.h"
#include "mcp/version_notice.h"

namespace {

using namespace brackle;

// Nothing that a terminal could take for a control sequence.
bool terminalQuiet(std::string_view text, LineBreaks lineBreaks) {
    // Moves on by the length decodeUtf8 reports, so multi-byte characters are judged whole.
    // Malformed UTF-8, reported as a negative code point, counts as not quiet.
    for (std::size_t pos = 0; pos < text.size();) {
        std::size_t length = 1;
        long codePoint = decodeUtf8(text, pos, length);
        if (codePoint < 0) return false;
        if (codePoint == '\n' && lineBreaks == LineBreaks::Escape) return false;
        // Covers the C0 controls, DEL and the C1 range 0x80 to 0x9F. Tab passes, and newline was
        // already settled by the mode above.
        bool control = (codePoint < 0x20 && codePoint != '\n' && codePoint != '\t') || (codePoint >= 0x7F && codePoint <= 0x9F);
        if (control) return false;
        pos += length;
    }
    return true;
}

void checkTime(std::string_view text) {
    auto parsed = parseRfc3339(text);
    if (!parsed) return;
    // The first writing may differ from the input, so the instant is compared with the parsed one
    // and only the second writing has to match byte for byte.
    const std::string written = formatRfc3339(*parsed);
    auto again = parseRfc3339(written);
    FUZZ_CHECK(again);
    FUZZ_CHECK(compareInstants(*again, *parsed) == 0);
    FUZZ_CHECK(formatRfc3339(*again) == written);
    (void)addSeconds(*parsed, static_cast<std::int64_t>(text.size()) * 1000003 - 500000000);
}

void checkVersion(std::string_view text) {
    (void)parseVersion(text);
    // Cuts the text into two versions, the odd byte going to the second: "1.2.3" gives "1." and
    // "2.3". The order must be strict: nothing is older than itself, and no two are each older
    // than the other.
    const std::string_view a = text.substr(0, text.size() / 2);
    const std::string_view b = text.substr(text.size() / 2);
    FUZZ_CHECK(!olderThan(text, text));
    FUZZ_CHECK(!(olderThan(a, b) && olderThan(b, a)));
}

void checkUrl(std::string_view text) {
    const std::string host = urlHost(text);
    // Checked in one direction only: an accepted URL must be https, or http to a loopback host,
    // while a refused one is not looked into.
    if (isProtectedUrl(text)) {
        const std::string scheme = urlScheme(text);
        FUZZ_CHECK(scheme == "https" || (scheme == "http" && isLoopbackHost(host)));
    }
    const std::size_t half = text.size() / 2;
    // The halves serve as the old and the new address; an allowed redirect must not step down from
    // https to http.
    if (isRedirectAllowed(text.substr(0, half), text.substr(half))) {
        FUZZ_CHECK(!(urlScheme(text.substr(0, half)) == "https" && urlScheme(text.substr(half)) == "http"));
    }
}

void checkEscapes(std::string_view text) {
    for (LineBreaks mode : {LineBreaks::Keep, LineBreaks::Escape}) {
        const std::string safe = terminalSafe(text, mode);
        FUZZ_CHECK(terminalQuiet(safe, mode));
        // Escaping twice must equal escaping once, or text passing through two layers would be
        // altered again.
        FUZZ_CHECK(terminalSafe(safe, mode) == safe);
    }
    const std::string quoted = quote(text);
    FUZZ_CHECK(quoted.size() >= 2 && quoted.front() == '"' && quoted.back() == '"');
    FUZZ_CHECK(terminalQuiet(quoted, LineBreaks::Escape));
    const std::string cut = cutBytes(text, 7);
    // The result may run past the limit of 7 by at most 3 bytes.
    FUZZ_CHECK(cut.size() <= 7 + 3);
    (void)trimSpace(text);
    (void)splitFields(text);
    (void)padRight(text, 32);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    checkTime(text);
    checkVersion(text);
    checkUrl(text);
    checkEscapes(text);
    return 0;
}
