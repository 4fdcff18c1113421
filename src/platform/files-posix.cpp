#include "platform/files.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/error.h"
#include "core/text.h"
#include "platform/dirs.h"

namespace brackle::platform {

namespace {

Error systemError(std::string_view operation, std::string_view path, int code) {
    return pathError(operation, path, std::strerror(code));
}

// Closes a descriptor on every way out.
struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

void writeAll(int fd, std::string_view bytes, const std::string& path) {
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            throw systemError("write", path, errno);
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

Error tooLarge(const std::string& path, std::size_t maxBytes) {
    return Error("read " + path + ": larger than " + describeBytes(maxBytes));
}

// Opens a file for reading. For RegularOnly the open does not wait for a FIFO's writer, and
// anything but a regular file (after symlinks) is refused.
int openForReading(const std::string& path, FileKinds kinds, struct stat& info) {
    const int flags = O_RDONLY | O_CLOEXEC | (kinds == FileKinds::RegularOnly ? O_NONBLOCK : 0);
    Descriptor file{::open(path.c_str(), flags)};
    if (file.fd < 0) throw systemError("open", path, errno);
    if (::fstat(file.fd, &info) != 0) throw systemError("stat", path, errno);
    if (kinds == FileKinds::RegularOnly && !S_ISREG(info.st_mode)) throw Error("read " + path + ": not a regular file");
    int fd = file.fd;
    file.fd = -1;
    return fd;
}

}  // namespace

std::string readFile(const std::string& path, std::size_t maxBytes, FileKinds kinds) {
    struct stat info {};
    Descriptor file{openForReading(path, kinds, info)};
    std::string content;
    if (S_ISREG(info.st_mode)) {
        if (static_cast<std::size_t>(info.st_size) > maxBytes) throw tooLarge(path, maxBytes);
        // One allocation of the final size: growing by doubling copies and touches fresh pages
        // for every step, which costs more than the read itself on a large file.
        content.reserve(static_cast<std::size_t>(info.st_size));
    }
    char buffer[65536];
    while (true) {
        ssize_t got = ::read(file.fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw systemError("read", path, errno);
        }
        if (got == 0) break;
        // A file that grows while read, or a device without end, stops at the limit.
        if (static_cast<std::size_t>(got) > maxBytes - content.size()) throw tooLarge(path, maxBytes);
        content.append(buffer, static_cast<std::size_t>(got));
    }
    return content;
}

MappedFile::MappedFile(const std::string& path, std::size_t maxBytes) {
    struct stat info {};
    Descriptor file{openForReading(path, FileKinds::RegularOnly, info)};
    if (static_cast<std::size_t>(info.st_size) > maxBytes) throw tooLarge(path, maxBytes);
    const auto size = static_cast<std::size_t>(info.st_size);
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    // Past the end of the file, the rest of its last page reads as zeros; a page wholly past the
    // end faults. So the file is mapped only when its last page has the room asked for.
    const std::size_t room = size % page == 0 ? 0 : page - size % page;
    if (S_ISREG(info.st_mode) && size > 0 && room >= kReadAheadBytes) {
        // MAP_POPULATE was measured here and saved nothing (bench/perftests.sh, 1.03x).
        void* mapping = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, file.fd, 0);
        if (mapping != MAP_FAILED) {
            mapping_ = mapping;
            mappedLength_ = size;
            view_ = PaddedView::assumePadded(std::string_view(static_cast<const char*>(mapping), size));
            return;
        }
    }
    copy_ = PaddedBytes(readFile(path, maxBytes));
    view_ = copy_.view();
}

MappedFile::~MappedFile() {
    if (mapping_ != nullptr) ::munmap(mapping_, mappedLength_);
}

void createDirectories(const std::string& path, unsigned mode) {
    if (path.empty() || isDirectory(path)) return;
    std::string parent = parentDirectory(path);
    if (parent != path && parent != "." && parent != "/") createDirectories(parent, mode);
    if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) {
        throw systemError("mkdir", path, errno);
    }
    if (!isDirectory(path)) throw systemError("mkdir", path, ENOTDIR);
}

bool writeFileAtomic(const std::string& path, std::string_view bytes, unsigned newFileMode,
                     ExistingAccess existingAccess) {
    removeStaleTemporaries(path);
    struct stat existing {};
    const bool exists = ::stat(path.c_str(), &existing) == 0;
    std::string temp = path + ".tmp-XXXXXX";
    Descriptor file{::mkstemp(temp.data())};
    if (file.fd < 0) throw systemError("open", temp, errno);
    // mkstemp creates 0600; give the file its final mode before any byte lands in it.
    mode_t mode = exists ? (existing.st_mode & 07777) : static_cast<mode_t>(newFileMode);
    const bool tightened = exists && existingAccess == ExistingAccess::OwnerOnly && (mode & 077) != 0;
    if (existingAccess == ExistingAccess::OwnerOnly) mode &= 0700;
    try {
        if (::fchmod(file.fd, mode) != 0) throw systemError("chmod", temp, errno);
        writeAll(file.fd, bytes, temp);
        if (::fsync(file.fd) != 0) throw systemError("sync", temp, errno);
        if (::close(file.fd) != 0) {
            file.fd = -1;
            throw systemError("close", temp, errno);
        }
        file.fd = -1;
        if (::rename(temp.c_str(), path.c_str()) != 0) throw systemError("rename", path, errno);
    } catch (...) {
        ::unlink(temp.c_str());
        throw;
    }
    // Make the rename itself durable.
    Descriptor dir{::open(parentDirectory(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (dir.fd >= 0) ::fsync(dir.fd);
    return tightened;
}

bool removeFile(const std::string& path) {
    if (::unlink(path.c_str()) == 0) return true;
    if (errno == ENOENT) return false;
    throw systemError("remove", path, errno);
}

bool pathExists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

bool isDirectory(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

FileLock::FileLock(const std::string& path) {
    createDirectories(parentDirectory(path), 0700);
    // Following a symlink here would create or lock whatever file it names.
    handle_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (handle_ < 0) throw systemError("open", path, errno);
    while (::flock(static_cast<int>(handle_), LOCK_EX) != 0) {
        if (errno == EINTR) continue;
        int code = errno;
        ::close(static_cast<int>(handle_));
        handle_ = -1;
        throw systemError("lock", path, code);
    }
}

FileLock::~FileLock() {
    if (handle_ >= 0) {
        ::flock(static_cast<int>(handle_), LOCK_UN);
        ::close(static_cast<int>(handle_));
    }
}

}  // namespace brackle::platform
