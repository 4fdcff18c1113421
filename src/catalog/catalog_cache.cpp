#include "catalog/catalog_cache.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "catalog/catalog_json.h"
#include "catalog/command_index.h"
#include "core/error.h"
#include "platform/dirs.h"
#include "platform/files.h"

namespace brackle {

namespace {

// The cache file at path, mapped; a file another user may have put in the shared temporary folder
// reads as no cache at all.
platform::MappedFile openCache(const std::string& path) {
    if (platform::plantedInSharedFolder(path)) throw Error("the cached catalogue " + path + " is not used: another user could have written it");
    return platform::MappedFile(path);
}

}  // namespace

Catalog loadCachedCatalog(const std::string& path) {
    const platform::MappedFile file = openCache(path);
    Catalog cat = decodeCatalog(file.view());
    if (cat.tools.empty()) throw Error("cached catalogue is empty");
    return cat;
}

std::vector<std::string> loadCachedCommands(const std::string& path) {
    const platform::MappedFile file = openCache(path);
    std::vector<std::string> names = decodeToolNames(file.view());
    if (names.empty()) throw Error("cached catalogue is empty");
    for (auto& name : names) name = commandName(name);
    std::sort(names.begin(), names.end());
    return names;
}

CatalogForCommand loadCachedSummary(const std::string& path, std::string_view commandWord, ToolText text) {
    const platform::MappedFile file = openCache(path);
    CatalogForCommand summary = decodeCatalogSummary(file.view(), commandWord, text);
    if (text != ToolText::None && summary.names.tools.empty()) throw Error("cached catalogue is empty");
    return summary;
}

std::optional<Tool> loadCachedTool(const std::string& path, std::string_view commandWord) {
    const platform::MappedFile file = openCache(path);
    // Only a file this program wrote is sure to be laid out as findCachedTool expects; its index
    // says so.
    if (commandIndexBelongsTo(path, file.stamp())) {
        try {
            if (std::optional<Tool> tool = findCachedTool(file.view().text(), commandWord)) return tool;
        } catch (const Error&) {
            // The tool's text does not read: the whole file decides.
        }
    }
    return decodeCatalogSummary(file.view(), commandWord, ToolText::None).found;
}

std::optional<CatalogForCommand> loadCachedForCommand(const std::string& path, std::string_view source,
                                                      std::string_view commandWord) noexcept {
    try {
        // The stamp of the very bytes mapped: a file another run put in place since is another.
        const platform::MappedFile file = openCache(path);
        if (!cacheWrittenFrom(path, file.stamp(), source)) return std::nullopt;
        std::optional<Tool> found = findCachedTool(file.view().text(), commandWord);
        if (!found) return std::nullopt;
        return CatalogForCommand{{}, std::move(found)};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

namespace {

// How much of the old file is read at a time, for comparing and for copying.
constexpr std::size_t kChunkBytes = std::size_t{256} << 10;

// The first position where a and b differ, or their length when they agree.
std::size_t firstDifference(std::string_view a, const char* b) {
    if (std::memcmp(a.data(), b, a.size()) == 0) return a.size();
    return static_cast<std::size_t>(std::mismatch(a.begin(), a.end(), b).first - a.begin());
}

}  // namespace

CacheFileWriter::CacheFileWriter(std::string path) : path_(std::move(path)) {}

// Every tool command saves the catalogue it fetched, which mostly matches the file already there;
// the durable rewrite is then skipped, since it would change nothing.
void CacheFileWriter::write(std::string_view piece) {
    if (failure_) return;
    try {
        if (replacement_) {
            replacement_->write(piece);
            return;
        }
        while (!piece.empty()) {
            if (chunkAt_ == chunkEnd_ && !refill()) return diverge(piece);
            const std::size_t length = std::min(piece.size(), chunkEnd_ - chunkAt_);
            const std::size_t same = firstDifference(piece.substr(0, length), chunk_.get() + chunkAt_);
            matched_ += same;
            chunkAt_ += same;
            if (same < length) return diverge(piece.substr(same));
            piece.remove_prefix(length);
        }
    } catch (const Error& failure) {
        fail(failure);
    }
}

void CacheFileWriter::restart() {
    replacement_.reset();
    old_.reset();
    oldTried_ = false;
    oldEnded_ = false;
    chunkAt_ = chunkEnd_ = 0;
    matched_ = 0;
    failure_.reset();
}

std::string CacheFileWriter::commit() {
    // A save that finds the file unchanged writes nothing, yet it still clears what killed saves
    // left beside the file: an interrupted command must not leave megabytes behind for good.
    platform::removeStaleTemporaries(path_);
    if (failure_) throw *failure_;
    // Neither compared with nor renamed over: a file another user may have put there stays theirs.
    if (platform::plantedInSharedFolder(path_)) {
        throw Error("another user could have written " + path_ + " \u2014 set HOME or BRACKLE_CACHE");
    }
    try {
        if (!replacement_) {
            // Everything matched so far; the file holds the text when it ends here too.
            if (chunkAt_ == chunkEnd_ && !refill() && oldEnded_) {
                std::string stamp = old_->stamp();
                old_.reset();
                return stamp;
            }
            diverge({});
        }
        replacement_->commit();
        rewrote_ = true;
        std::string stamp = replacement_->stamp();
        replacement_.reset();
        return stamp;
    } catch (const Error& failure) {
        fail(failure);
        throw;
    }
}

bool CacheFileWriter::refill() {
    if (!oldTried_) {
        oldTried_ = true;
        try {
            old_.emplace(path_);
        } catch (const Error&) {
            // A missing or unusable file is simply replaced.
            return false;
        }
        if (!chunk_) chunk_ = std::make_unique<char[]>(kChunkBytes);
    }
    if (!old_) return false;
    try {
        chunkAt_ = 0;
        chunkEnd_ = old_->read(chunk_.get(), kChunkBytes);
    } catch (const Error&) {
        // What could not be read is written anew; the copy of the matched part says why it failed.
        chunkEnd_ = 0;
        return false;
    }
    oldEnded_ = chunkEnd_ == 0;
    return chunkEnd_ > 0;
}

void CacheFileWriter::diverge(std::string_view rest) {
    platform::createDirectories(platform::parentDirectory(path_), 0700);
    replacement_.emplace(path_, 0600);
    if (matched_ > 0) {
        old_->rewind();
        for (unsigned long long left = matched_; left > 0;) {
            const std::size_t got = old_->read(chunk_.get(), static_cast<std::size_t>(std::min<unsigned long long>(left, kChunkBytes)));
            if (got == 0) throw Error("read " + path_ + ": the file shrank while it was read");
            replacement_->write(std::string_view(chunk_.get(), got));
            left -= got;
        }
    }
    old_.reset();
    chunkAt_ = chunkEnd_ = 0;
    replacement_->write(rest);
}

void CacheFileWriter::fail(const Error& failure) {
    if (!failure_) failure_ = failure;
    replacement_.reset();
    old_.reset();
}

void saveCatalog(const std::string& path, const Catalog& cat, std::string_view source) {
    CacheFileWriter cache(path);
    encodeCatalog(cat, cache);
    keepCommandIndex(path, cache.commit(), source, cat);
}

void tidyCacheFolder(const std::string& path) noexcept {
    try {
        platform::removeStaleTemporaries(path);
        platform::removeStaleTemporaries(commandIndexPath(path));
    } catch (const std::exception&) {
        // Litter only costs room; the next save tries again.
    }
}

}  // namespace brackle
