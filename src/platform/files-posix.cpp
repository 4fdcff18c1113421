#include "platform/files.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/error.h"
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

// The modification time to the nanosecond: Linux and the BSDs name the field st_mtim, macOS
// st_mtimespec (st_mtime alone holds whole seconds on both).
const struct timespec& modificationTime(const struct stat& info) {
#if defined(__APPLE__)
    return info.st_mtimespec;
#else
    return info.st_mtim;
#endif
}

std::string stampOf(const struct stat& info) {
    if (!S_ISREG(info.st_mode)) return {};
    const struct timespec& modified = modificationTime(info);
    return std::to_string(info.st_dev) + ':' + std::to_string(info.st_ino) + ':' + std::to_string(info.st_size) + ':' +
           std::to_string(modified.tv_sec) + '.' + std::to_string(modified.tv_nsec);
}

// Waits until the file's bytes are on the disk. On macOS fsync only hands them to the drive, whose
// cache may still lose them (or write the rename that follows first) when the power goes;
// F_FULLFSYNC flushes that cache too. Some file systems (network shares) refuse it, and get fsync.
int syncToDisk(int fd) {
#if defined(__APPLE__)
    if (::fcntl(fd, F_FULLFSYNC) == 0) return 0;
#endif
    return ::fsync(fd);
}

}  // namespace

std::string fileStamp(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return {};
    return stampOf(info);
}

FileReader::FileReader(const std::string& path, FileKinds kinds) : path_(path) {
    struct stat info {};
    handle_ = openForReading(path, kinds, info);
    if (S_ISREG(info.st_mode)) regularSize_ = static_cast<long long>(info.st_size);
    stamp_ = stampOf(info);
}

FileReader::~FileReader() { ::close(static_cast<int>(handle_)); }

std::size_t FileReader::read(char* buffer, std::size_t size) {
    while (true) {
        const ssize_t got = ::read(static_cast<int>(handle_), buffer, size);
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno != EINTR) throw systemError("read", path_, errno);
    }
}

void FileReader::rewind() {
    if (::lseek(static_cast<int>(handle_), 0, SEEK_SET) != 0) throw systemError("seek", path_, errno);
}

MappedFile::MappedFile(const std::string& path, std::size_t maxBytes) {
    struct stat info {};
    Descriptor file{openForReading(path, FileKinds::RegularOnly, info)};
    const auto size = static_cast<std::size_t>(info.st_size);
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    // Past the end of the file, the rest of its last page reads as zeros; a page wholly past the
    // end faults. So the file is mapped only when its last page has the room asked for.
    const std::size_t room = size % page == 0 ? 0 : page - size % page;
    // A file over the limit goes to readFile, which refuses it with the usual words.
    if (S_ISREG(info.st_mode) && size > 0 && size <= maxBytes && room >= kReadAheadBytes) {
        // MAP_POPULATE was measured here and saved nothing (bench/perftests.sh, 1.03x).
        void* mapping = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, file.fd, 0);
        if (mapping != MAP_FAILED) {
            mapping_ = mapping;
            mappedLength_ = size;
            view_ = PaddedView::assumePadded(std::string_view(static_cast<const char*>(mapping), size));
            stamp_ = stampOf(info);
            return;
        }
    }
    FileReader reader(path);
    stamp_ = reader.stamp();
    copy_ = PaddedBytes(readRest(reader, path, maxBytes));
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

AtomicFile::AtomicFile(const std::string& path, unsigned newFileMode, ExistingAccess existingAccess)
    : path_(path), temp_(path + ".tmp-XXXXXX") {
    removeStaleTemporaries(path);
    struct stat existing {};
    const bool exists = ::stat(path.c_str(), &existing) == 0;
    // Not inherited by a program started while it is open: the file may hold tokens. (Linux and
    // macOS from 10.12 both have mkostemp.)
    Descriptor file{::mkostemp(temp_.data(), O_CLOEXEC)};
    if (file.fd < 0) throw systemError("open", temp_, errno);
    // mkostemp creates 0600; give the file its final mode before any byte lands in it.
    mode_t mode = exists ? (existing.st_mode & 07777) : static_cast<mode_t>(newFileMode);
    tightened_ = exists && existingAccess == ExistingAccess::OwnerOnly && (mode & 077) != 0;
    if (existingAccess == ExistingAccess::OwnerOnly) mode &= 0700;
    if (::fchmod(file.fd, mode) != 0) {
        const int code = errno;
        ::unlink(temp_.c_str());
        throw systemError("chmod", temp_, code);
    }
    handle_ = file.fd;
    file.fd = -1;
}

AtomicFile::~AtomicFile() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
    if (!done_) ::unlink(temp_.c_str());
}

void AtomicFile::write(std::string_view bytes) { writeAll(static_cast<int>(handle_), bytes, temp_); }

bool AtomicFile::commit() {
    const int fd = static_cast<int>(handle_);
    if (syncToDisk(fd) != 0) throw systemError("sync", temp_, errno);
    // The rename keeps what the stamp is made of; taken now, it is this file's and nobody else's.
    struct stat written {};
    const std::string stamp = ::fstat(fd, &written) == 0 ? stampOf(written) : std::string();
    handle_ = -1;
    if (::close(fd) != 0) throw systemError("close", temp_, errno);
    if (::rename(temp_.c_str(), path_.c_str()) != 0) throw systemError("rename", path_, errno);
    done_ = true;
    stamp_ = stamp;
    // Make the rename itself durable.
    Descriptor dir{::open(parentDirectory(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (dir.fd >= 0) syncToDisk(dir.fd);
    return tightened_;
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

bool plantedInSharedFolder(const std::string& path) {
    struct stat folder {};
    struct stat entry {};
    if (::stat(parentDirectory(path).c_str(), &folder) != 0 || (folder.st_mode & S_IWOTH) == 0) return false;
    if (::lstat(path.c_str(), &entry) != 0) return false;
    return !S_ISREG(entry.st_mode) || entry.st_uid != ::geteuid() || (entry.st_mode & (S_IWGRP | S_IWOTH)) != 0;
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

AppendFile::AppendFile(const std::string& path) {
    Descriptor file{::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600)};
    if (file.fd < 0) throw systemError("open", path, errno);
    struct stat info {};
    if (::fstat(file.fd, &info) != 0) throw systemError("stat", path, errno);
    // Another user's file (planted in a shared folder for this program to write into) is left alone.
    if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) throw Error("open " + path + ": not a regular file of this user");
    if ((info.st_mode & 077) != 0 && ::fchmod(file.fd, info.st_mode & 0700) != 0) throw systemError("chmod", path, errno);
    handle_ = file.fd;
    file.fd = -1;
}

AppendFile::~AppendFile() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

void AppendFile::write(std::string_view bytes) noexcept {
    while (!bytes.empty()) {
        const ssize_t written = ::write(static_cast<int>(handle_), bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

}  // namespace brackle::platform
