// The catalogue reader: a tools/list result from the network, read whole, for its names, for one
// command or for completion, and the cache file, read in place from disk. Whatever reads must write back and read the same.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include "catalog/catalog.h"
#include "catalog/catalog_cache.h"
#include "catalog/catalog_json.h"
#include "catalog/command_index.h"
#include "core/ascii.h"
#include "core/error.h"
#include "fuzz_support.h"

namespace {

using namespace brackle;

std::string outcome(const std::function<std::string()>& read) {
    try {
        return "ok " + read();
    } catch (const Error& e) {
        return "error " + e.message();
    }
}

// The cache is read through a real file, as the program reads it: mapped when the page has room.
// The file goes when the run ends.
struct CacheFile {
    std::string path;
    CacheFile() {
        const char* shm = "/dev/shm";
        path = std::string(::access(shm, W_OK) == 0 ? shm : "/tmp") + "/brackle-fuzz-cache-" +
               std::to_string(::getpid()) + ".json";
    }
    ~CacheFile() { ::unlink(path.c_str()); }
};

const std::string& cacheFile() {
    static const CacheFile file;
    return file.path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string whole = outcome([&] { return encodeCatalog(decodeCatalog(text)); });

    // Read where it lies, with other bytes (not zeros) after it, and for its names alone, the text
    // reads as the whole reader reads it.
    platform::PaddedBytes roomy(text + text);
    roomy.narrow(roomy.text().substr(0, text.size()));
    FUZZ_CHECK(outcome([&] { return encodeCatalog(decodeCatalog(roomy.view())); }) == whole);
    const std::string word = text.size() > 3 ? text.substr(1, 3) : "x";
    const std::string names = outcome([&] { return std::to_string(decodeToolNames(roomy.view()).size()); });
    FUZZ_CHECK((whole.rfind("ok", 0) == 0) == (names.rfind("ok", 0) == 0));
    const std::string forCommand = outcome([&] {
        CacheTextString cache;
        decodeCatalogForCommand(roomy.view(), word, cache);
        return cache.text;
    });
    FUZZ_CHECK((whole.rfind("ok", 0) == 0) == (forCommand.rfind("ok", 0) == 0));
    if (whole.rfind("ok", 0) == 0) FUZZ_CHECK(forCommand == whole);

    // Completion's summary reads what the whole reader reads: every name, and the tool the word finds.
    const std::string summary = outcome([&] {
        const CatalogForCommand read = decodeCatalogSummary(roomy.view(), word, ToolText::NamesAndDescriptions);
        Catalog found;
        if (read.found) found.tools.push_back(*read.found);
        return std::to_string(read.names.tools.size()) + " " + encodeCatalog(found);
    });
    if (whole.rfind("ok", 0) == 0) {
        const Catalog cat = decodeCatalog(roomy.view());
        Catalog found;
        if (const Tool* tool = find(cat, word)) found.tools.push_back(*tool);
        FUZZ_CHECK(summary == "ok " + std::to_string(cat.tools.size()) + " " + encodeCatalog(found));
    }

    if (whole.rfind("ok ", 0) == 0) {
        const std::string encoded = whole.substr(3);
        const Catalog cat = decodeCatalog(encoded);
        FUZZ_CHECK(encodeCatalog(cat) == encoded);
        (void)commands(cat);
        (void)find(cat, word);

        // In text the cache writes, one tool read from its own text is the one the whole finds,
        // and the command index lists what the catalogue holds.
        for (const std::string& command : {word, cat.tools.empty() ? word : commandName(cat.tools.back().name)}) {
            const Tool* wanted = find(cat, command);
            const std::optional<Tool> got = findCachedTool(encoded, command);
            FUZZ_CHECK(got.has_value() == (wanted != nullptr));
            if (got && wanted) FUZZ_CHECK(encodeCatalog(Catalog{{*got}}) == encodeCatalog(Catalog{{*wanted}}));
        }
        const std::optional<std::vector<CommandSummary>> listed = decodeCommandIndex(encodeCommandIndex("1:2", "", cat), "1:2");
        FUZZ_CHECK(listed.has_value());
        std::size_t typeable = 0;
        for (const CommandSummary& c : summarizeCommands(cat)) {
            if (!hasAsciiControl(c.command)) ++typeable;
        }
        FUZZ_CHECK(listed->size() == typeable);
    }

    {
        std::ofstream(cacheFile(), std::ios::binary | std::ios::trunc).write(text.data(), static_cast<std::streamsize>(text.size()));
        fuzz::StringRun run;
        run.ctx.paths.cache = cacheFile();
        const std::string cached = outcome([&] { return encodeCatalog(loadCachedCatalog(run.ctx.paths.cache)); });
        const std::string cachedNames = outcome([&] { return std::to_string(loadCachedCommands(run.ctx.paths.cache).size()); });
        FUZZ_CHECK((cached.rfind("ok", 0) == 0) == (cachedNames.rfind("ok", 0) == 0));
        if (whole.rfind("ok", 0) == 0 && cached.rfind("ok", 0) == 0) FUZZ_CHECK(cached == whole);
    }
    return 0;
}
