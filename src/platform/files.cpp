// The parts of the file layer that both systems share.
#include "platform/files.h"

#include <filesystem>
#include <system_error>

#include "core/ascii.h"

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

void removeStaleTemporaries(const std::string& path) {
    namespace fs = std::filesystem;
    const fs::path file(path);
    const fs::path directory = file.has_parent_path() ? file.parent_path() : fs::path(".");
    const std::string name = file.filename().string();
    const auto cutoff = fs::file_time_type::clock::now() - kStaleTemporaryAge;
    std::error_code error;
    for (fs::directory_iterator entry(directory, error), end; !error && entry != end; entry.increment(error)) {
        if (!isTemporaryOf(entry->path().filename().string(), name)) continue;
        std::error_code ignored;
        if (entry->symlink_status(ignored).type() != fs::file_type::regular) continue;
        const auto written = entry->last_write_time(ignored);
        if (ignored || written > cutoff) continue;
        fs::remove(entry->path(), ignored);
    }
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
