// Placeholder until this unit is built.
#include "catalog/catalog_loader.h"
#include "core/error.h"

namespace brackle {

catalog fetchCatalog(Context&) { throw Error("the tool catalogue is not available yet"); }
catalog loadCatalog(Context&, CatalogSource) { throw Error("the tool catalogue is not available yet"); }

}  // namespace brackle
