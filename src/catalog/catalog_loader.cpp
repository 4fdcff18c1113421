#include "catalog/catalog_loader.h"

#include "catalog/catalog_cache.h"
#include "catalog/catalog_json.h"
#include "catalog/command_index.h"
#include "core/error.h"
#include "mcp/call.h"
#include "platform/files.h"

namespace brackle {

namespace {

void traceFetched(const Trace& trace, std::size_t tools, std::size_t bytes) {
    trace.line("catalogue: fetched " + std::to_string(tools) + " tools (" + std::to_string(bytes) + " bytes)");
}

void traceCacheWrite(const Trace& trace, const std::string& path, const CacheFileWriter& cache) {
    trace.line("catalogue: cache " + path + (cache.rewrote() ? " written" : " unchanged"));
}

void traceFound(const Trace& trace, const CatalogForCommand& fetched) {
    trace.line("catalogue: " + (fetched.found ? "tool " + traceText(fetched.found->name) + " found" : "no tool for the command word"));
}

// A tools/list result, fetched.
platform::PaddedBytes fetchToolList(Context& ctx) { return call(ctx, "tools/list", nlohmann::json::object()); }

// The catalogue a tools/list result holds; throws "the server offered no tools" for an empty list.
Catalog catalogOf(const Context& ctx, const platform::PaddedBytes& result) {
    Catalog cat = decodeCatalog(result.view());
    if (ctx.trace) traceFetched(ctx.trace, cat.tools.size(), result.size());
    if (cat.tools.empty()) throw Error("the server offered no tools");
    return cat;
}

}  // namespace

Catalog fetchCatalog(Context& ctx) { return catalogOf(ctx, fetchToolList(ctx)); }

namespace {

void warnUncached(Context& ctx, const Error& failure) {
    // A cache that another user could have written was named once, when the command began; its
    // save is refused as a matter of course.
    if (platform::plantedInSharedFolder(ctx.paths.cache)) return;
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
    const platform::PaddedBytes result = fetchToolList(ctx);
    Catalog cat = catalogOf(ctx, result);
    try {
        saveCatalog(ctx.paths.cache, cat, fetchedTextMark(result.text()));
        if (ctx.trace) ctx.trace.line("catalogue: cache " + ctx.paths.cache + " saved");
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
    const Trace& trace = ctx.trace;
    if (std::optional<CatalogForCommand> cached = loadCachedForCommand(ctx.paths.cache, source, commandWord)) {
        tidyCacheFolder(ctx.paths.cache);
        if (trace) {
            trace.line("catalogue: fetched text (" + std::to_string(result.size()) + " bytes) unchanged since the cache " +
                       ctx.paths.cache + " was written; the tool is read from it");
            traceFound(trace, *cached);
        }
        return std::move(*cached);
    }
    if (cacheWrittenFrom(ctx.paths.cache, platform::fileStamp(ctx.paths.cache), source)) {
        CatalogForCommand fetched = decodeCatalogSummary(result.view(), commandWord, ToolText::Names);
        if (trace) {
            trace.line("catalogue: fetched text unchanged since the cache " + ctx.paths.cache + " was written");
            traceFetched(trace, fetched.names.tools.size(), result.size());
        }
        if (fetched.names.tools.empty()) throw Error("the server offered no tools");
        tidyCacheFolder(ctx.paths.cache);
        if (trace) traceFound(trace, fetched);
        return fetched;
    }
    // The cache text goes to the file while the result is read; a failed read or an empty
    // catalogue leaves the file as it was.
    CacheFileWriter cache(ctx.paths.cache);
    CatalogForCommand fetched = decodeCatalogForCommand(result.view(), commandWord, cache);
    if (trace) traceFetched(trace, fetched.names.tools.size(), result.size());
    if (fetched.names.tools.empty()) throw Error("the server offered no tools");
    try {
        const std::string stamp = cache.commit();
        if (trace) {
            traceCacheWrite(trace, ctx.paths.cache, cache);
            trace.line(std::string("catalogue: command index ") +
                       (cacheWrittenFrom(ctx.paths.cache, stamp, source) ? "kept" : "rebuilt"));
        }
        keepCommandIndex(ctx.paths.cache, stamp, source, fetched.names);
    } catch (const Error& failure) {
        if (trace) trace.line("catalogue: cache not written");
        warnUncached(ctx, failure);
    }
    if (trace) traceFound(trace, fetched);
    return fetched;
}

}  // namespace brackle
