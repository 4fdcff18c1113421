#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/catalog.h"
#include "settings/context.h"

namespace brackle {

// Reads a catalogue from JSON text (a tools/list result or the cache file); throws the reader's error.
Catalog decodeCatalog(std::string_view json);

// As decodeCatalog, but reads the string where it lies when its spare capacity holds the 64 bytes
// of look-ahead room the reader needs, which saves copying a catalogue of megabytes.
Catalog decodeCatalogInPlace(const std::string& json);

// What a tool command needs from a fetched catalogue, read in one pass without building it.
struct CatalogForCommand {
    std::string cacheBytes;     // the cache file's bytes, as encodeCatalog would write them
    Catalog names;              // every tool, in order, with its Name alone
    std::optional<Tool> found;  // the first tool the command word finds, as find() would
};

// Decodes a tools/list result as decodeCatalogInPlace does (and fails as it fails), keeping only
// what a tool command needs.
CatalogForCommand decodeCatalogForCommand(const std::string& json, std::string_view commandWord);

// The cache file's bytes: compact, every field written, properties sorted, no final newline.
std::string encodeCatalog(const Catalog& cat);

// Reads the cache file; throws when it is missing, unreadable, not a catalogue, or holds no tools
// ("cached catalogue is empty").
Catalog loadCachedCatalog(Context& ctx);

// The sorted command names of the cached catalogue, which is checked as loadCachedCatalog checks
// it but not kept; throws as loadCachedCatalog does.
std::vector<std::string> loadCachedCommands(Context& ctx);

// Writes the cache file (directory 0700, new file 0600); throws on failure.
void saveCatalog(Context& ctx, const Catalog& cat);

// Writes already encoded cache bytes, as saveCatalog does.
void saveCatalogText(Context& ctx, std::string_view bytes);

}  // namespace brackle
