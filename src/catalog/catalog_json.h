#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/catalog.h"
#include "platform/padded_bytes.h"

namespace brackle {

// Reads a catalogue from JSON text (a tools/list result or the cache file) where it lies; throws
// the reader's error.
Catalog decodeCatalog(platform::PaddedView json);

// As decodeCatalog, for text without read-ahead room: reads a padded copy.
Catalog decodeCatalog(std::string_view json);

// The tool names of a catalogue, in order, checked as decodeCatalog checks the whole text but
// without building the catalogue; throws as decodeCatalog does.
std::vector<std::string> decodeToolNames(platform::PaddedView json);

// Takes the cache file's text in pieces, in order, as an encoder produces it.
class CacheTextSink {
public:
    virtual ~CacheTextSink() = default;
    // What was written so far no longer counts: the text starts again.
    virtual void restart() = 0;
    // The next piece of the text.
    virtual void write(std::string_view piece) = 0;
};

// Keeps the whole text in one string, for text small enough to hold.
class CacheTextString final : public CacheTextSink {
public:
    void restart() override { text.clear(); }
    void write(std::string_view piece) override { text.append(piece); }

    std::string text;  // everything written since the last restart
};

// What a tool command needs from a fetched catalogue, read in one pass without building it.
struct CatalogForCommand {
    // Every tool, in order, with its name (and what the reader was asked to keep); a tool
    // command's read from the cache leaves it empty when the tool is found, as the names serve
    // only to suggest others for a word that finds none.
    Catalog names;
    std::optional<Tool> found;  // the first tool the command word finds, as find() would
};

// Decodes a tools/list result as decodeCatalog does (and fails as it fails), keeping only what a
// tool command needs and what the command index lists (each name and its description's first
// line), and writes the cache text of the catalogue to cache as encodeCatalog would,
// a piece at a time. On failure the text in cache is incomplete.
CatalogForCommand decodeCatalogForCommand(platform::PaddedView json, std::string_view commandWord,
                                          CacheTextSink& cache);

// How much of each tool a summary keeps besides the tool the command word finds: nothing, the
// name, or the name and the description.
enum class ToolText { None, Names, NamesAndDescriptions };

// Reads a catalogue as decodeCatalog does, keeping every tool's name (and description, when
// asked) in order and the first tool the command word finds, whole. Fails as decodeCatalog fails,
// except that the schemas of the other tools are stepped over unchecked.
CatalogForCommand decodeCatalogSummary(platform::PaddedView json, std::string_view commandWord, ToolText text);

// The tool the command word finds in cache text that encodeCatalog wrote, read from that tool's
// own text: the first whose text begins as encodeCatalog writes a tool of that name (in other
// text, any object could begin so). Nothing when the text does not begin as the cache's does or
// holds no such tool (decodeCatalogSummary then decides); the rest of the text is not checked.
// Throws as decodeCatalog does for the tool's own text.
std::optional<Tool> findCachedTool(std::string_view cacheText, std::string_view commandWord);

// Writes the cache file's text to out: compact, every field written, properties sorted, no final
// newline.
void encodeCatalog(const Catalog& cat, CacheTextSink& out);

// The cache file's text as encodeCatalog(cat, out) writes it.
std::string encodeCatalog(const Catalog& cat);

}  // namespace brackle
