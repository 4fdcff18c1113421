#include "catalog/catalog_loader.h"

#include "catalog/catalog_cache.h"
#include "catalog/catalog_json.h"
#include "catalog/command_index.h"
#include "core/error.h"
#include "mcp/call.h"
#include "platform/files.h"

namespace brackle {

namespace {

// A tools/list result, fetched.
platform::PaddedBytes fetchToolList(Context& ctx) { return call(ctx, "tools/list", nlohmann::json::object()); }

// The catalogue a tools/list result holds; throws "the server offered no tools" for an empty list.
Catalog catalogOf(const platform::PaddedBytes& result) {
    Catalog cat = decodeCatalog(result.view());
    if (cat.tools.empty()) throw Error("the server offered no tools");
    return cat;
}

}  // namespace

Catalog fetchCatalog(Context& ctx) { return catalogOf(fetchToolList(ctx)); }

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
    const platform::PaddedBytes result = fetchToolList(ctx);
    Catalog cat = catalogOf(result);
    try {
        saveCatalog(ctx.paths.cache, cat, fetchedTextMark(result.text()));
    } catch (const Error& failure) {
        warnUncached(ctx, failure);
    }
    return cat;
}

CatalogForCommand loadCatalogForCommand(Context& ctx, std::string_view commandWord) {
    const platform::PaddedBytes result = fetchToolList(ctx);
    // Most tool commands fetch the text they fetched before, which this version then read whole,
    // checked and cached: the cache holds that very text as it was read, and the tool is read from
    // its own part of it. Only a word that finds no tool reads the fetched text, for the names.
    const std::string source = fetchedTextMark(result.text());
    if (std::optional<CatalogForCommand> cached = loadCachedForCommand(ctx.paths.cache, source, commandWord)) {
        tidyCacheFolder(ctx.paths.cache);
        return std::move(*cached);
    }
    if (cacheWrittenFrom(ctx.paths.cache, platform::fileStamp(ctx.paths.cache), source)) {
        CatalogForCommand fetched = decodeCatalogSummary(result.view(), commandWord, ToolText::Names);
        if (fetched.names.tools.empty()) throw Error("the server offered no tools");
        tidyCacheFolder(ctx.paths.cache);
        return fetched;
    }
    // The cache text goes to the file while the result is read; a failed read or an empty
    // catalogue leaves the file as it was.
    CacheFileWriter cache(ctx.paths.cache);
    CatalogForCommand fetched = decodeCatalogForCommand(result.view(), commandWord, cache);
    if (fetched.names.tools.empty()) throw Error("the server offered no tools");
    try {
        keepCommandIndex(ctx.paths.cache, cache.commit(), source, fetched.names);
    } catch (const Error& failure) {
        warnUncached(ctx, failure);
    }
    return fetched;
}

}  // namespace brackle
