#pragma once
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/catalog.h"
#include "catalog/catalog_json.h"
#include "core/error.h"
#include "platform/files.h"

namespace brackle {

// Reads the cache file at path; throws when it is missing, unreadable, not a catalogue, or holds no tools
// ("cached catalogue is empty").
Catalog loadCachedCatalog(const std::string& path);

// The sorted command names of the catalogue cached at path, which is checked as loadCachedCatalog checks
// it but not kept; throws as loadCachedCatalog does.
std::vector<std::string> loadCachedCommands(const std::string& path);

// The summary (decodeCatalogSummary) of the catalogue cached at path; throws as loadCachedCatalog
// does, except that a summary that keeps no names cannot tell an empty catalogue. Reads the file
// and nothing else.
CatalogForCommand loadCachedSummary(const std::string& path, std::string_view commandWord, ToolText text);

// The tool the command word finds in the catalogue cached at path, as find() finds it: read from
// that tool's text where the command index shows that this program wrote the file, and from the
// whole file otherwise; throws as loadCachedSummary does.
std::optional<Tool> loadCachedTool(const std::string& path, std::string_view commandWord);

// What a tool command needs, read from the cache file at path when this version wrote it from the
// fetched text marked source (cacheWrittenFrom): the tool the command word finds, read from its
// own text, and no names; nothing when the file is another or the word finds no tool there (the
// fetched text then decides). Never throws.
std::optional<CatalogForCommand> loadCachedForCommand(const std::string& path, std::string_view source,
                                                      std::string_view commandWord) noexcept;

// Saves the cache file from text that arrives in pieces, holding neither the text nor the old
// file whole. While the text matches the file already there nothing is written; from the first
// difference on, a replacement is written beside the file and commit() puts it in place
// (directory 0700, new file 0600). Without commit() the file stays as it was. A failure does not
// stop the writes that follow (they are dropped); the first one is thrown by commit().
class CacheFileWriter final : public CacheTextSink {
public:
    // Touches nothing on disk until text arrives.
    explicit CacheFileWriter(std::string path);

    // Drops the text so far, and the replacement begun for it.
    void restart() override;
    // Compares the piece with the file there, or adds it to the replacement once they differ.
    void write(std::string_view piece) override;

    // Makes the file hold exactly the text written since the last restart and returns the stamp
    // of the file that holds it (platform::fileStamp; empty when the system did not tell it);
    // throws the first failure met on the way. Whether or not the file changes, the stale
    // temporaries that killed saves left beside it are removed (platform::removeStaleTemporaries).
    std::string commit();

    // After commit(), whether the file was written anew (false: it already held the text).
    bool rewrote() const { return rewrote_; }

private:
    // Fills the comparison buffer from the old file; false when it has no more bytes to offer.
    bool refill();
    // Starts the replacement: the matched part of the old file, then rest.
    void diverge(std::string_view rest);
    void fail(const Error& failure);

    std::string path_;
    std::optional<platform::FileReader> old_;
    bool oldTried_ = false;  // the old file was opened, or found missing or unreadable
    bool oldEnded_ = false;  // every byte of the old file was read
    std::unique_ptr<char[]> chunk_;
    std::size_t chunkAt_ = 0;
    std::size_t chunkEnd_ = 0;
    unsigned long long matched_ = 0;  // bytes of the text that the old file holds too
    std::optional<platform::AtomicFile> replacement_;
    std::optional<Error> failure_;
    bool rewrote_ = false;
};

// Writes the cache file through a CacheFileWriter, and the command index beside it, which names
// the fetched text the catalogue was read from (fetchedTextMark; empty when not known); throws
// when the cache file could not be written.
void saveCatalog(const std::string& path, const Catalog& cat, std::string_view source = {});

// Removes what killed saves of the cache file at path, and of its command index, left beside
// them; failures are ignored.
void tidyCacheFolder(const std::string& path) noexcept;

}  // namespace brackle
