#pragma once
#include "catalog/catalog.h"
#include "core/context.h"

namespace brackle {

// Whether a load may use the cache file.
enum class CatalogSource { CacheFirst, ForcedFetch };

// Fetches the catalogue with tools/list; throws "the server offered no tools" for an empty list.
Catalog fetchCatalog(Context& ctx);

// Loads the catalogue: from the cache when allowed and usable, else fetched and cached (a cache
// write failure is a warning on the error stream).
Catalog loadCatalog(Context& ctx, CatalogSource source);

}  // namespace brackle
