/*
 * Decides whether a reported latest version is newer than the running one and, if so, writes a
 * notice to the error stream. The two-argument call supplies the built-in version and hands over
 * to the three-argument one, which compares through olderThan and parseVersion. Text that does not
 * parse counts as not older, so a malformed value prints nothing. The once-only flag lives in the
 * Context, so calls sharing a Context share it.
 */
#include "mcp/version_notice.h"

#include <charconv>

#include "core/terminal_text.h"
#include "core/text.h"
#include "core/version.h"

namespace brackle {

namespace {

constexpr std::string_view kImageAdvice =
    "  This CLI is baked into the Agent Vell image and cannot update itself.\n"
    "  Continue with the current version; the image needs rebuilding to advance it.";
constexpr std::string_view kUpgradeAdvice =
    "  Update with:  npm i -g @direriroz/uvo@latest\n"
    "  Or run:       brackle upgrade";

// A run of ASCII digits that fits a signed 64-bit integer; no sign, no blanks.
std::optional<std::int64_t> parsePart(std::string_view text) {
    if (text.empty()) return std::nullopt;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    std::int64_t number = 0;
    // from_chars reports an overflow as a failure, so 9223372036854775808 is refused rather than
    // wrapped.
    auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (failure != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return number;
}

}  // namespace

std::optional<ParsedVersion> parseVersion(std::string_view text) {
    text = trimSpace(text);
    if (startsWith(text, "v")) text.remove_prefix(1);
    // The suffix goes before the split because it may hold dots itself: "v1.4.0-rc.1" becomes
    // "1.4.0" and so compares equal to the release.
    text = text.substr(0, text.find_first_of("-+"));
    std::int64_t parts[3] = {};
    for (int index = 0; index < 3; ++index) {
        auto dot = text.find('.');
        bool last = index == 2;
        // Exactly three parts: the last must hold no dot, the others must end at one.
        if (last != (dot == std::string_view::npos)) return std::nullopt;
        auto number = parsePart(text.substr(0, dot));
        if (!number) return std::nullopt;
        parts[index] = *number;
        if (!last) text.remove_prefix(dot + 1);
    }
    return ParsedVersion{parts[0], parts[1], parts[2]};
}

bool olderThan(std::string_view a, std::string_view b) {
    auto older = parseVersion(a);
    auto newer = parseVersion(b);
    if (!older || !newer) return false;
    // Parts compare as numbers, so 1.9.3 is older than 1.10.0, which a text comparison would deny.
    if (older->major != newer->major) return older->major < newer->major;
    if (older->minor != newer->minor) return older->minor < newer->minor;
    return older->patch < newer->patch;
}

void warnIfOutdated(Context& ctx, std::string_view latest) { warnIfOutdated(ctx, latest, kVersion); }

void warnIfOutdated(Context& ctx, std::string_view latest, std::string_view ownVersion) {
    latest = trimSpace(latest);
    if (latest.empty() || ownVersion == "dev" || !olderThan(ownVersion, latest)) return;
    // Set only after the checks above, so a call with nothing to report does not use up the single
    // notice.
    if (ctx.outdatedNoticePrinted.exchange(true)) return;
    ctx.io.err << "\nnotice: brackle " << ownVersion << " is outdated; " << terminalSafe(latest, LineBreaks::Escape)
               << " is current.\n";
    ctx.io.err << (mountedKeyPresent(ctx.mountedKeyPath) ? kImageAdvice : kUpgradeAdvice) << "\n\n";
    ctx.io.err.flush();
}

}  // namespace brackle
