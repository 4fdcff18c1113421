#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace brackle::platform {

// The whole content of a file; throws an Error naming the operation and the path.
std::string readFile(const std::string& path);

// A file's content for reading in place, mapped into memory where the system allows it and read
// otherwise. At least `spare` bytes past the end stay readable, for parsers that look ahead.
// The file must not be truncated while mapped; files here are only ever replaced by rename.
class MappedFile {
public:
    // Throws an Error naming the operation and the path.
    MappedFile(const std::string& path, std::size_t spare);
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    // The file's bytes.
    std::string_view text() const { return text_; }
    // How many bytes after text() may be read.
    std::size_t spare() const { return spare_; }

private:
    std::string_view text_;
    std::size_t spare_ = 0;
    void* mapping_ = nullptr;
    std::size_t mappedLength_ = 0;
    std::string copy_;
};

// Creates a directory and its missing parents with the given mode; existing ones stay as they are.
void createDirectories(const std::string& path, unsigned mode);

// Replaces the file whole: writes a sibling, flushes it and renames it over the old file, so a
// crash leaves either the old or the new content. A new file gets newFileMode; an existing one
// keeps its mode.
void writeFileAtomic(const std::string& path, std::string_view bytes, unsigned newFileMode);

// Removes a file; returns false when there was none. Other failures throw.
bool removeFile(const std::string& path);

// True when the path's metadata can be read (the entry exists).
bool pathExists(const std::string& path);

// True when the path exists and is a directory.
bool isDirectory(const std::string& path);

// An exclusive advisory lock on a lock file, held until destruction; waits for other holders.
class FileLock {
public:
    // Creates the lock file (mode 0600) and its directory (0700) when missing, then locks it.
    explicit FileLock(const std::string& path);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    // A descriptor or a HANDLE, whichever the system uses; -1 is "none" for both.
    std::intptr_t handle_ = -1;
};

}  // namespace brackle::platform
