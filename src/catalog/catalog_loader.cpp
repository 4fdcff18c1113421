#include "catalog/catalog_loader.h"

#include "catalog/catalog_cache.h"
#include "catalog/catalog_json.h"
#include "catalog/command_index.h"
#include "core/error.h"
#include "mcp/call.h"

namespace brackle {

namespace {

void traceFetched(const Trace& trace, std::size_t tools, std::size_t bytes) {
    trace.line("catalogue: fetched " + std::to_string(tools) + " tools (" + std::to_string(bytes) + " bytes)");
}

void traceCacheWrite(const Trace& trace, const std::string& path, const CacheFileWriter& cache) {
    trace.line("catalogue: cache " + path + (cache.rewrote() ? " written" : " unchanged"));
}

}  // namespace

Catalog fetchCatalog(Context& ctx) {
    const platform::PaddedBytes result = call(ctx, "tools/list", nlohmann::json::object());
    Catalog cat = decodeCatalog(result.view());
    if (ctx.trace) traceFetched(ctx.trace, cat.tools.size(), result.size());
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
            Catalog cached = loadCachedCatalog(ctx.paths.cache);
            if (ctx.trace) {
                ctx.trace.line("catalogue: cache " + ctx.paths.cache + " read (" + std::to_string(cached.tools.size()) + " tools)");
            }
            return cached;
        } catch (const Error& unusable) {
            // Any unusable cache (missing, damaged, empty) is simply fetched anew.
            if (ctx.trace) ctx.trace.line("catalogue: cache not used: " + unusable.message());
        }
    }
    Catalog cat = fetchCatalog(ctx);
    try {
        saveCatalog(ctx.paths.cache, cat);
        if (ctx.trace) ctx.trace.line("catalogue: cache " + ctx.paths.cache + " saved");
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
    const Trace& trace = ctx.trace;
    if (trace) traceFetched(trace, fetched.names.tools.size(), result.size());
    if (fetched.names.tools.empty()) throw Error("the server offered no tools");
    try {
        const std::string stamp = cache.commit();
        if (trace) {
            traceCacheWrite(trace, ctx.paths.cache, cache);
            trace.line(std::string("catalogue: command index ") +
                       (commandIndexBelongsTo(ctx.paths.cache, stamp) ? "kept" : "rebuilt"));
        }
        keepCommandIndex(ctx.paths.cache, stamp, fetched.names);
    } catch (const Error& failure) {
        if (trace) trace.line("catalogue: cache not written");
        warnUncached(ctx, failure);
    }
    if (trace) {
        trace.line("catalogue: " + (fetched.found ? "tool " + traceText(fetched.found->name) + " found" : "no tool for the command word"));
    }
    return fetched;
}

}  // namespace brackle
