#include "catalog/catalog_cache.h"

#include <algorithm>

#include "catalog/catalog_json.h"
#include "core/error.h"
#include "platform/dirs.h"
#include "platform/files.h"
#include "settings/settings.h"

namespace brackle {

Catalog loadCachedCatalog(Context& ctx) {
    const platform::MappedFile file(ctx.paths.cache);
    Catalog cat = decodeCatalog(file.view());
    if (cat.tools.empty()) throw Error("cached catalogue is empty");
    return cat;
}

std::vector<std::string> loadCachedCommands(Context& ctx) {
    const platform::MappedFile file(ctx.paths.cache);
    std::vector<std::string> names = decodeToolNames(file.view());
    if (names.empty()) throw Error("cached catalogue is empty");
    for (auto& name : names) name = commandName(name);
    std::sort(names.begin(), names.end());
    return names;
}

namespace {

// Every tool command saves the catalogue it fetched, which mostly matches the file already there;
// a durable rewrite of a few megabytes is then skipped, since it would change nothing.
bool fileHolds(const std::string& path, std::string_view bytes) {
    try {
        return platform::MappedFile(path).view().text() == bytes;
    } catch (const Error&) {
        return false;
    }
}

}  // namespace

void saveCatalog(Context& ctx, const Catalog& cat) { saveCatalogText(ctx, encodeCatalog(cat)); }

void saveCatalogText(Context& ctx, std::string_view bytes) {
    const std::string path = ctx.paths.cache;
    platform::createDirectories(platform::parentDirectory(path), 0700);
    if (fileHolds(path, bytes)) return;
    platform::writeFileAtomic(path, bytes, 0600);
}

}  // namespace brackle
