#include "catalog/command_index.h"

#include <algorithm>
#include <array>

#include "core/ascii.h"
#include "core/error.h"
#include "core/version.h"
#include "platform/crypto.h"
#include "platform/files.h"

namespace brackle {

namespace {

// A stamp is digits, colons and points, and a mark the version and a digest in base64url; the first line
// tells at once which cache file the index belongs to, and a later format has another first word.
constexpr std::string_view kFormat = "brackle-command-index-2\t";

// The first line's start, up to the source mark.
std::string headStart(std::string_view cacheStamp) { return std::string(kFormat).append(cacheStamp).append(1, '\t'); }

std::string headLine(std::string_view cacheStamp, std::string_view source) {
    return headStart(cacheStamp).append(source).append(1, '\n');
}

// Whether the index at indexPath begins with head, read from its first bytes alone.
bool indexBegins(const std::string& indexPath, std::string_view head) {
    try {
        platform::FileReader reader(indexPath);
        std::array<char, 512> start{};
        std::size_t got = 0;
        while (got < head.size() && got < start.size()) {
            const std::size_t more = reader.read(start.data() + got, start.size() - got);
            if (more == 0) break;
            got += more;
        }
        return std::string_view(start.data(), got).substr(0, head.size()) == head;
    } catch (const Error&) {
        return false;
    }
}

// Whether a mark can stand in the first line: nothing that ends a field or the line.
bool fitsInHead(std::string_view source) { return source.find_first_of("\t\n\r") == std::string_view::npos; }

}  // namespace

std::string commandIndexPath(std::string_view cachePath) { return std::string(cachePath) + ".index"; }

std::string fetchedTextMark(std::string_view fetchedText) {
    return std::string(kVersion) + ' ' + platform::base64Url(platform::sha256(fetchedText));
}

std::string encodeCommandIndex(std::string_view cacheStamp, std::string_view source, const Catalog& cat) {
    std::string text = headLine(cacheStamp, fitsInHead(source) ? source : std::string_view());
    for (const CommandSummary& c : summarizeCommands(cat)) {
        if (hasAsciiControl(c.command)) continue;
        // A summary holds no control character, so neither tab nor line feed.
        text.append(c.command).append(1, '\t').append(c.summary).append(1, '\n');
    }
    return text;
}

std::optional<std::vector<CommandSummary>> decodeCommandIndex(std::string_view text, std::string_view cacheStamp) {
    if (!text.starts_with(headStart(cacheStamp))) return std::nullopt;
    const std::size_t headEnd = text.find('\n');
    if (headEnd == std::string_view::npos) return std::nullopt;
    text.remove_prefix(headEnd + 1);
    std::vector<CommandSummary> summaries;
    summaries.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')));
    while (!text.empty()) {
        // Every line ends in a line feed: a shorter file is not the one that was written.
        const std::size_t end = text.find('\n');
        const std::size_t tab = text.find('\t');
        if (end == std::string_view::npos || tab > end) return std::nullopt;
        summaries.push_back({std::string(text.substr(0, tab)), std::string(text.substr(tab + 1, end - tab - 1))});
        text.remove_prefix(end + 1);
    }
    return summaries;
}

void keepCommandIndex(const std::string& cachePath, std::string_view cacheStamp, std::string_view source,
                      const Catalog& cat) noexcept {
    try {
        const std::string indexPath = commandIndexPath(cachePath);
        // What killed saves of the index left, also when this one finds nothing to write.
        platform::removeStaleTemporaries(indexPath);
        if (cacheStamp.empty() || cat.tools.empty()) return;
        if (platform::plantedInSharedFolder(indexPath)) return;
        // An index that names the same file (and the same text, when known) is the one this would
        // write; without a mark, the one there may know the text and stays.
        const bool same = source.empty() ? indexBegins(indexPath, headStart(cacheStamp))
                                         : fitsInHead(source) && indexBegins(indexPath, headLine(cacheStamp, source));
        if (same) return;
        platform::writeFileAtomic(indexPath, encodeCommandIndex(cacheStamp, source, cat), 0600);
    } catch (const std::exception&) {
        // The index only saves time; without it completion reads the cache itself.
    }
}

bool commandIndexBelongsTo(const std::string& cachePath, std::string_view cacheStamp) {
    return !cacheStamp.empty() && !platform::plantedInSharedFolder(commandIndexPath(cachePath)) &&
           indexBegins(commandIndexPath(cachePath), headStart(cacheStamp));
}

bool cacheWrittenFrom(const std::string& cachePath, std::string_view cacheStamp, std::string_view source) {
    if (cacheStamp.empty() || source.empty() || !fitsInHead(source) || platform::plantedInSharedFolder(cachePath)) {
        return false;
    }
    return !platform::plantedInSharedFolder(commandIndexPath(cachePath)) &&
           indexBegins(commandIndexPath(cachePath), headLine(cacheStamp, source));
}

std::optional<std::vector<CommandSummary>> loadCommandIndex(const std::string& cachePath) {
    const std::string stamp = platform::fileStamp(cachePath);
    if (stamp.empty() || platform::plantedInSharedFolder(cachePath) || platform::plantedInSharedFolder(commandIndexPath(cachePath))) {
        return std::nullopt;
    }
    try {
        std::optional<std::vector<CommandSummary>> summaries = decodeCommandIndex(platform::readFile(commandIndexPath(cachePath)), stamp);
        if (summaries && summaries->empty()) return std::nullopt;
        return summaries;
    } catch (const Error&) {
        return std::nullopt;
    }
}

}  // namespace brackle
