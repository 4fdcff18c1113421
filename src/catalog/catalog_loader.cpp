#include "catalog/catalog_loader.h"

#include "catalog/catalog_cache.h"
#include "catalog/catalog_json.h"
#include "catalog/command_index.h"
#include "core/error.h"
#include "mcp/call.h"

namespace brackle {

Catalog fetchCatalog(Context& ctx) {
    const platform::PaddedBytes result = call(ctx, "tools/list", nlohmann::json::object());
    Catalog cat = decodeCatalog(result.view());
    if (cat.tools.empty()) throw Error("the server offered no tools");
    return cat;
}

namespace {

void warnUncached(Context& ctx, const Error& failure) {
    ctx.io.err << "warning: could not cache the tool catalogue: " << failure.what() << '\n';
}

}  // namespace

Catalog loadCatalog(Context& ctx, CatalogSource source) {
    if (source == CatalogSource::CacheFirst) {
        try {
            return loadCachedCatalog(ctx.paths.cache);
        } catch (const Error&) {
            // Any unusable cache (missing, damaged, empty) is simply fetched anew.
        }
    }
    Catalog cat = fetchCatalog(ctx);
    try {
        saveCatalog(ctx.paths.cache, cat);
    } catch (const Error& failure) {
        warnUncached(ctx, failure);
    }
    return cat;
}

CatalogForCommand loadCatalogForCommand(Context& ctx, std::string_view commandWord) {
    const platform::PaddedBytes result = call(ctx, "tools/list", nlohmann::json::object());
    // The cache text goes to the file while the result is read; a failed read or an empty
    // catalogue leaves the file as it was.
    CacheFileWriter cache(ctx.paths.cache);
    CatalogForCommand fetched = decodeCatalogForCommand(result.view(), commandWord, cache);
    if (fetched.names.tools.empty()) throw Error("the server offered no tools");
    try {
        keepCommandIndex(ctx.paths.cache, cache.commit(), fetched.names);
    } catch (const Error& failure) {
        warnUncached(ctx, failure);
    }
    return fetched;
}

}  // namespace brackle
