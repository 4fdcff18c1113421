#include "core/trace.h"

#include <algorithm>

#include "core/ascii.h"
#include "core/terminal_text.h"

namespace brackle {

namespace {

constexpr std::string_view kElided = "\u2026";

// "k=v&k2" with every value shown as "…"; an element without "=" may itself be a secret.
std::string elideQueryValues(std::string_view query) {
    std::string out;
    while (true) {
        const std::size_t amp = query.find('&');
        const std::string_view element = query.substr(0, amp);
        const std::size_t equals = element.find('=');
        if (equals != std::string_view::npos) {
            out.append(element.substr(0, equals + 1));
            out.append(kElided);
        } else if (!element.empty()) {
            out.append(kElided);
        }
        if (amp == std::string_view::npos) return out;
        out += '&';
        query.remove_prefix(amp + 1);
    }
}

}  // namespace

void StreamTraceSink::write(std::string_view line) {
    out_.write(line.data(), static_cast<std::streamsize>(line.size()));
    out_.flush();
}

void Trace::line(std::string_view text) const {
    if (sink_ == nullptr) return;
    const auto elapsed = std::chrono::steady_clock::now() - start_;
    std::string whole = "debug: " + traceMillis(elapsed) + " " + terminalSafe(text, LineBreaks::Escape) + "\n";
    std::lock_guard<std::mutex> hold(mutex_);
    sink_->write(whole);
}

const Trace& Trace::off() {
    static const Trace none;
    return none;
}

namespace {

// The length of the URL's scheme with its ":" ("https:" is 6), or 0 when it has none.
std::size_t schemeLength(std::string_view url) {
    const std::size_t colon = url.find(':');
    if (colon == 0 || colon == std::string_view::npos || !isAsciiAlpha(url[0])) return 0;
    for (std::size_t i = 1; i < colon; ++i) {
        const char c = url[i];
        if (!isAsciiAlpha(c) && !isAsciiDigit(c) && c != '+' && c != '-' && c != '.') return 0;
    }
    return colon + 1;
}

}  // namespace

std::string traceUrl(std::string_view url) {
    std::string out;
    // The authority starts after the scheme and whatever slashes follow it: "https:/u:p@h" and
    // "https:u:p@h" reach their host too. Without a scheme, the text may still begin with one.
    std::size_t authorityStart = schemeLength(url);
    while (authorityStart < url.size() && url[authorityStart] == '/') ++authorityStart;
    out.append(url.substr(0, authorityStart));
    url.remove_prefix(authorityStart);
    {
        // The last "@" ends the user information, even where a password holds an unescaped "/",
        // "?" or "#" that would otherwise seem to end the host: better a path or query shown short
        // than a password shown in part. Only a URL inside the URL ("?next=http://u:p@h") stops
        // the search, being another URL's.
        const std::size_t at = url.substr(0, url.find("://")).rfind('@');
        if (at != std::string_view::npos) {
            out.append(kElided);
            out += '@';
            url.remove_prefix(at + 1);
        }
        const std::size_t authorityEnd = std::min(url.find_first_of("/?#"), url.size());
        out.append(url.substr(0, authorityEnd));
        url.remove_prefix(authorityEnd);
    }
    const std::size_t hash = url.find('#');
    std::string_view fragment = hash == std::string_view::npos ? std::string_view() : url.substr(hash);
    url = url.substr(0, hash);
    const std::size_t question = url.find('?');
    out.append(url.substr(0, question));
    if (question != std::string_view::npos) {
        out += '?';
        out += elideQueryValues(url.substr(question + 1));
    }
    if (!fragment.empty()) {
        out += '#';
        out.append(kElided);
    }
    return out;
}

std::string traceText(std::string_view text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) return std::string(text);
    // Back from the limit to the first byte of a character (UTF-8 continuation bytes are 10xxxxxx).
    std::size_t cut = maxBytes;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return std::string(text.substr(0, cut)) + std::string(kElided);
}

std::string traceMillis(std::chrono::steady_clock::duration elapsed) {
    return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()) + "ms";
}

}  // namespace brackle
