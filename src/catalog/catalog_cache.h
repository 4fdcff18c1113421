#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "catalog/catalog.h"
#include "core/context.h"

namespace brackle {

// Reads a catalogue from JSON text (a tools/list result or the cache file); throws the reader's error.
catalog decodeCatalog(std::string_view json);

// As decodeCatalog, but reads the string where it lies when its spare capacity holds the 64 bytes
// of look-ahead room the reader needs, which saves copying a catalogue of megabytes.
catalog decodeCatalogInPlace(const std::string& json);

// The cache file's bytes: compact, every field written, properties sorted, no final newline.
std::string encodeCatalog(const catalog& cat);

// Reads the cache file; throws when it is missing, unreadable, not a catalogue, or holds no tools
// ("cached catalogue is empty").
catalog loadCachedCatalog(Context& ctx);

// The sorted command names of the cached catalogue, which is checked as loadCachedCatalog checks
// it but not kept; throws as loadCachedCatalog does.
std::vector<std::string> loadCachedCommands(Context& ctx);

// Writes the cache file (directory 0700, new file 0600); throws on failure.
void saveCatalog(Context& ctx, const catalog& cat);

}  // namespace brackle
