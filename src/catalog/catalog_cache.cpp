// Placeholder until this unit is built.
#include "catalog/catalog_cache.h"
#include "core/error.h"

namespace brackle {

catalog decodeCatalog(std::string_view) { throw Error("the catalogue reader is not available yet"); }
std::string encodeCatalog(const catalog&) { throw Error("the catalogue writer is not available yet"); }
catalog loadCachedCatalog(Context&) { throw Error("the catalogue cache is not available yet"); }
void saveCatalog(Context&, const catalog&) { throw Error("the catalogue cache is not available yet"); }

}  // namespace brackle
