#include "catalog/catalog_loader.h"

#include <exception>

#include "catalog/catalog_cache.h"
#include "core/error.h"
#include "mcp/call.h"

namespace brackle {

catalog fetchCatalog(Context& ctx) {
    std::string result = call(ctx, "tools/list", nlohmann::json::object());
    catalog cat = decodeCatalogInPlace(result);
    if (cat.Tools.empty()) throw Error("the server offered no tools");
    return cat;
}

catalog loadCatalog(Context& ctx, CatalogSource source) {
    if (source == CatalogSource::CacheFirst) {
        try {
            return loadCachedCatalog(ctx);
        } catch (const std::exception&) {
            // Any unusable cache (missing, damaged, empty) is simply fetched anew.
        }
    }
    catalog cat = fetchCatalog(ctx);
    try {
        saveCatalog(ctx, cat);
    } catch (const std::exception& failure) {
        ctx.io.err << "warning: could not cache the tool catalogue: " << failure.what() << '\n';
    }
    return cat;
}

}  // namespace brackle
