// The parts of the file layer that both systems share.
#include "platform/files.h"

#include <filesystem>
#include <system_error>

#include "core/ascii.h"
#include "core/text.h"
#include "platform/dirs.h"

namespace brackle::platform {

namespace {

// "<name>.tmp-" and six letters or digits: the temporaries writeFileAtomic makes for name.
bool isTemporaryOf(const std::string& candidate, const std::string& name) {
    const std::string prefix = name + ".tmp-";
    if (candidate.size() != prefix.size() + 6 || candidate.compare(0, prefix.size(), prefix) != 0) return false;
    for (std::size_t i = prefix.size(); i < candidate.size(); ++i) {
        if (!isAsciiAlpha(candidate[i]) && !isAsciiDigit(candidate[i])) return false;
    }
    return true;
}

}  // namespace

std::string readFile(const std::string& path, std::size_t maxBytes, FileKinds kinds) {
    FileReader file(path, kinds);
    return readRest(file, path, maxBytes);
}

std::string readRest(FileReader& file, const std::string& path, std::size_t maxBytes) {
    const auto tooLarge = [&] { return Error("read " + path + ": larger than " + describeBytes(maxBytes)); };
    std::string content;
    if (file.regularSize() >= 0) {
        if (static_cast<unsigned long long>(file.regularSize()) > maxBytes) throw tooLarge();
        // One allocation of the final size: growing by doubling copies and touches fresh pages
        // for every step, which costs more than the read itself on a large file.
        content.reserve(static_cast<std::size_t>(file.regularSize()));
    }
    char buffer[65536];
    while (const std::size_t got = file.read(buffer, sizeof buffer)) {
        // A file that grows while read, or a device or pipe without end, stops at the limit.
        if (got > maxBytes - content.size()) throw tooLarge();
        content.append(buffer, got);
    }
    return content;
}

bool writeFileAtomic(const std::string& path, std::string_view bytes, unsigned newFileMode,
                     ExistingAccess existing) {
    AtomicFile file(path, newFileMode, existing);
    file.write(bytes);
    return file.commit();
}

void removeStaleTemporaries(const std::string& path) {
    namespace fs = std::filesystem;
    // The UTF-8 conversion, never fs::path(std::string): under mingw that reads the text in the
    // C locale, and a profile such as C:\Users\Jörg would never be found.
    const fs::path file = pathFromUtf8(path);
    const fs::path directory = file.has_parent_path() ? file.parent_path() : fs::path(".");
    const std::string name = utf8FromPath(file.filename());
    const auto cutoff = fs::file_time_type::clock::now() - kStaleTemporaryAge;
    std::error_code error;
    for (fs::directory_iterator entry(directory, error), end; !error && entry != end; entry.increment(error)) {
        if (!isTemporaryOf(utf8FromPath(entry->path().filename()), name)) continue;
        std::error_code ignored;
        if (entry->symlink_status(ignored).type() != fs::file_type::regular) continue;
        const auto written = entry->last_write_time(ignored);
        if (ignored || written > cutoff) continue;
        fs::remove(entry->path(), ignored);
    }
}

ReplaceStep nextReplaceStep(ReplaceStep step, ReplaceResult result, int movesTried) {
    if (result == ReplaceResult::Succeeded) return ReplaceStep::Done;
    // Whatever stopped the rename in place, the older move may still do, after waits if need be.
    if (step == ReplaceStep::InPlace) return ReplaceStep::Move;
    if (result == ReplaceResult::InUse && movesTried < kMostReplaceMoves) return ReplaceStep::WaitThenMove;
    return ReplaceStep::Fail;
}

Error pathError(std::string_view operation, std::string_view path, std::string_view reason) {
    std::string message(operation);
    message += ' ';
    message.append(path);
    message += ": ";
    message.append(reason);
    return Error(std::move(message));
}

}  // namespace brackle::platform
