#include "catalog/command_index.h"

#include <algorithm>
#include <array>

#include "core/ascii.h"
#include "core/error.h"
#include "platform/files.h"

namespace brackle {

namespace {

// A stamp is digits, colons and points; the first line tells at once which cache file the index
// belongs to, and a later format would have another first word.
std::string headLine(std::string_view cacheStamp) { return "brackle-command-index-1\t" + std::string(cacheStamp) + "\n"; }

// Whether the index at indexPath begins with head, read from its first bytes alone.
bool indexBegins(const std::string& indexPath, std::string_view head) {
    try {
        platform::FileReader reader(indexPath);
        std::array<char, 256> start{};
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

}  // namespace

std::string commandIndexPath(std::string_view cachePath) { return std::string(cachePath) + ".index"; }

std::string encodeCommandIndex(std::string_view cacheStamp, const Catalog& cat) {
    std::string text = headLine(cacheStamp);
    for (const CommandSummary& c : summarizeCommands(cat)) {
        if (hasAsciiControl(c.command)) continue;
        // A summary holds no control character, so neither tab nor line feed.
        text.append(c.command).append(1, '\t').append(c.summary).append(1, '\n');
    }
    return text;
}

std::optional<std::vector<CommandSummary>> decodeCommandIndex(std::string_view text, std::string_view cacheStamp) {
    const std::string head = headLine(cacheStamp);
    if (!text.starts_with(head)) return std::nullopt;
    text.remove_prefix(head.size());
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

void keepCommandIndex(const std::string& cachePath, std::string_view cacheStamp, const Catalog& cat) noexcept {
    try {
        const std::string indexPath = commandIndexPath(cachePath);
        // What killed saves of the index left, also when this one finds nothing to write.
        platform::removeStaleTemporaries(indexPath);
        if (cacheStamp.empty() || cat.tools.empty()) return;
        // Most tool commands fetch the catalogue they fetched before: its index is then there already.
        if (commandIndexBelongsTo(cachePath, cacheStamp) || platform::plantedInSharedFolder(indexPath)) return;
        platform::writeFileAtomic(indexPath, encodeCommandIndex(cacheStamp, cat), 0600);
    } catch (const std::exception&) {
        // The index only saves time; without it completion reads the cache itself.
    }
}

bool commandIndexBelongsTo(const std::string& cachePath, std::string_view cacheStamp) {
    return !cacheStamp.empty() && !platform::plantedInSharedFolder(commandIndexPath(cachePath)) && indexBegins(commandIndexPath(cachePath), headLine(cacheStamp));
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
