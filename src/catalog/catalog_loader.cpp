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

namespace {

void cacheOrWarn(Context& ctx, std::string_view bytes) {
    try {
        saveCatalogText(ctx, bytes);
    } catch (const std::exception& failure) {
        ctx.io.err << "warning: could not cache the tool catalogue: " << failure.what() << '\n';
    }
}

}  // namespace

catalog loadCatalog(Context& ctx, CatalogSource source) {
    if (source == CatalogSource::CacheFirst) {
        try {
            return loadCachedCatalog(ctx);
        } catch (const std::exception&) {
            // Any unusable cache (missing, damaged, empty) is simply fetched anew.
        }
    }
    catalog cat = fetchCatalog(ctx);
    cacheOrWarn(ctx, encodeCatalog(cat));
    return cat;
}

catalogForCommand loadCatalogForCommand(Context& ctx, std::string_view commandWord) {
    std::string result = call(ctx, "tools/list", nlohmann::json::object());
    catalogForCommand fetched = decodeCatalogForCommand(result, commandWord);
    if (fetched.Names.Tools.empty()) throw Error("the server offered no tools");
    cacheOrWarn(ctx, fetched.CacheBytes);
    return fetched;
}

}  // namespace brackle
