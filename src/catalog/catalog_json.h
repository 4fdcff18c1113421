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

// What a tool command needs from a fetched catalogue, read in one pass without building it.
struct CatalogForCommand {
    std::string cacheBytes;     // the cache file's bytes, as encodeCatalog would write them
    Catalog names;              // every tool, in order, with its name alone
    std::optional<Tool> found;  // the first tool the command word finds, as find() would
};

// Decodes a tools/list result as decodeCatalog does (and fails as it fails), keeping only what a
// tool command needs.
CatalogForCommand decodeCatalogForCommand(platform::PaddedView json, std::string_view commandWord);

// The cache file's bytes: compact, every field written, properties sorted, no final newline.
std::string encodeCatalog(const Catalog& cat);

}  // namespace brackle
