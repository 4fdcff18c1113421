#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "catalog/catalog.h"
#include "settings/context.h"

namespace brackle {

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
