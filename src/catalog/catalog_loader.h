#pragma once
#include "catalog/catalog.h"
#include "catalog/catalog_json.h"
#include "catalog/catalog_cache.h"
#include "settings/context.h"

namespace brackle {

// Whether a load may use the cache file.
enum class CatalogSource { CacheFirst, ForcedFetch };

// Fetches the catalogue with tools/list; throws "the server offered no tools" for an empty list.
Catalog fetchCatalog(Context& ctx);

// Loads the catalogue: from the cache when allowed and usable, else fetched and cached (a cache
// write failure is a warning on the error stream).
Catalog loadCatalog(Context& ctx, CatalogSource source);

// A tool command's fetch: fetched, checked and cached as loadCatalog does, keeping only the tool
// the command word finds and, when it finds none, the tool names. Building the whole catalogue instead costs about
// twice the time at 5,000 tools (bench/catalog_paths.cpp).
CatalogForCommand loadCatalogForCommand(Context& ctx, std::string_view commandWord);

}  // namespace brackle
