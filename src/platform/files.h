#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/padded_bytes.h"
#include "core/error.h"

namespace brackle::platform {

// The most bytes a file read takes unless the caller names a smaller limit.
inline constexpr std::size_t kMaxFileBytes = std::size_t{256} << 20;

// Which files a read accepts. A FIFO or a device at a state file's path would block the read or
// never end it, so state files are RegularOnly; a path the user names for one read may be a pipe
// (a shell's process substitution) and is Any.
enum class FileKinds { RegularOnly, Any };

// The whole content of a file of at most maxBytes. Throws an Error naming the operation and the
// path: "open <path>: <reason>", "read <path>: not a regular file" (RegularOnly, checked without
// blocking on a FIFO), "read <path>: larger than <n> MiB|bytes".
std::string readFile(const std::string& path, std::size_t maxBytes = kMaxFileBytes,
                     FileKinds kinds = FileKinds::RegularOnly);

class FileReader;

// The rest of the file that reader has open, of at most maxBytes in all; path names it in errors,
// which are those of readFile.
std::string readRest(FileReader& reader, const std::string& path, std::size_t maxBytes = kMaxFileBytes);

// A regular file read from its start in pieces, never held whole.
class FileReader {
public:
    // Opens the file as readFile does; throws its errors ("open <path>: <reason>", "read <path>:
    // not a regular file" for RegularOnly).
    explicit FileReader(const std::string& path, FileKinds kinds = FileKinds::RegularOnly);
    ~FileReader();
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;

    // Reads up to size bytes into buffer; 0 only at the end. Throws "read <path>: <reason>".
    std::size_t read(char* buffer, std::size_t size);

    // Starts reading again from the first byte; throws "seek <path>: <reason>".
    void rewind();

    // The size of a regular file when opened, or -1 for anything else (a pipe, a device).
    long long regularSize() const { return regularSize_; }

    // The stamp (see fileStamp) of the file opened, whatever has been put at its path since.
    const std::string& stamp() const { return stamp_; }

private:
    std::string path_;
    // A descriptor or a HANDLE, whichever the system uses; -1 is "none" for both.
    std::intptr_t handle_ = -1;
    long long regularSize_ = -1;
    std::string stamp_;
};

// What tells one version of a regular file from another without reading it: its identity on its
// volume, its size and its modification time, as text. A file put in place by rename brings its
// own stamp along, so no two saves share one. Empty when the path names no regular file.
std::string fileStamp(const std::string& path);

// A file's content for reading in place, mapped into memory where the system allows it (and the
// last page has the read-ahead room) and read into a padded copy otherwise.
// The file must not be truncated while mapped; files here are only ever replaced by rename.
class MappedFile {
public:
    // Regular files of at most maxBytes only; throws the errors of readFile (RegularOnly).
    explicit MappedFile(const std::string& path, std::size_t maxBytes = kMaxFileBytes);
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    // The file's bytes, with the read-ahead room after them.
    PaddedView view() const { return view_; }

    // The stamp (see fileStamp) of the file these bytes are from.
    const std::string& stamp() const { return stamp_; }

private:
    PaddedView view_;
    std::string stamp_;
    void* mapping_ = nullptr;
    std::size_t mappedLength_ = 0;
    PaddedBytes copy_;
};

// Creates a directory and its missing parents with the given mode; existing ones stay as they are.
void createDirectories(const std::string& path, unsigned mode);

// What a save does to the access of a file that already exists at the path.
enum class ExistingAccess {
    Keep,       // its mode stays as it was
    OwnerOnly,  // access for group and others is removed (a file that holds secrets)
};

// A replacement of a file written piece by piece: the bytes go to a sibling temporary
// "<path>.tmp-" and six letters or digits, which commit() flushes and renames over the file, so a
// crash leaves either the old or the new content. Without commit() the temporary is removed and
// the file stays as it was. A new file gets newFileMode; an existing one (a symlink's target) is
// treated as `existing` says. Temporaries of that name older than kStaleTemporaryAge, which an
// interrupted save left behind, are removed first.
class AtomicFile {
public:
    // Creates the temporary; throws "open <temporary>: <reason>" and the like.
    AtomicFile(const std::string& path, unsigned newFileMode, ExistingAccess existing = ExistingAccess::Keep);
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Appends bytes to the temporary; throws "write <temporary>: <reason>".
    void write(std::string_view bytes);

    // Flushes the temporary and renames it over the file, once; throws "sync|close <temporary>:
    // <reason>" or "rename <path>: <reason>". Returns true when OwnerOnly took access away from
    // others.
    bool commit();

    // After commit(), the stamp (see fileStamp) of the file this wrote, taken before anyone else
    // could replace it; empty before, or when the system did not tell it.
    const std::string& stamp() const { return stamp_; }

private:
    std::string path_;
    std::string temp_;
    std::string stamp_;
    // A descriptor or a HANDLE, whichever the system uses; -1 is "none" for both.
    std::intptr_t handle_ = -1;
    bool tightened_ = false;  // POSIX: known at creation; Windows: whether others had access before
    bool done_ = false;
};

// The steps by which a commit puts its temporary in place of the file where a rename over a file
// that someone has open may fail (Windows).
enum class ReplaceStep {
    InPlace,       // rename with POSIX semantics: readers keep the old file, the name gets the new one
    Move,          // the older replacing move, which fails while anyone holds the file open
    WaitThenMove,  // a short wait (longer with each try), then Move again
    Done,
    Fail,  // give up with the last step's error
};

// How a step went.
enum class ReplaceResult {
    Succeeded,
    Unsupported,  // the system or the file system lacks the step (older Windows, FAT, many shares)
    InUse,        // someone holds the file (access denied, sharing violation)
    Failed,       // any other error
};

// The first step of every commit.
inline constexpr ReplaceStep kFirstReplaceStep = ReplaceStep::InPlace;

// How many times Move is tried before the commit gives up on a file in use.
inline constexpr int kMostReplaceMoves = 21;

// The step after `step` went as `result`; movesTried counts the Move steps made so far.
ReplaceStep nextReplaceStep(ReplaceStep step, ReplaceResult result, int movesTried);

// Replaces the file whole through an AtomicFile: writes a sibling temporary "<path>.tmp-" and six letters or digits,
// flushes it and renames it over the old file, so a crash leaves either the old or the new
// content. A new file gets newFileMode; an existing one (a symlink's target) is treated as
// `existing` says. Temporaries of that name older than kStaleTemporaryAge, which an interrupted
// save left behind, are removed first. Returns true when OwnerOnly took access away from others.
bool writeFileAtomic(const std::string& path, std::string_view bytes, unsigned newFileMode,
                     ExistingAccess existing = ExistingAccess::Keep);

// How old a temporary must be before a later save takes it for an interrupted one: far longer
// than any save takes, so that a save running beside this one keeps its temporary.
inline constexpr std::chrono::seconds kStaleTemporaryAge{120};

// Removes the temporaries that interrupted saves of path left beside it (the names that
// writeFileAtomic uses, older than kStaleTemporaryAge); failures are ignored.
void removeStaleTemporaries(const std::string& path);

// Removes a file; returns false when there was none. Other failures throw.
bool removeFile(const std::string& path);

// True when the path's metadata can be read (the entry exists).
bool pathExists(const std::string& path);

// True when the path exists and is a directory.
bool isDirectory(const std::string& path);

// True when something stands at path inside a folder that other users may write (the shared
// temporary folder) and it is not a plain file of this user that only this user may write: another
// user could have put it there, or could change it. Always false on Windows, whose temporary
// folder belongs to the user.
bool plantedInSharedFolder(const std::string& path);

// An exclusive advisory lock on a lock file, held until destruction; waits for other holders.
class FileLock {
public:
    // Creates the lock file (mode 0600) and its directory (0700) when missing, then locks it. A
    // symlink at the path is refused, not followed: "open <path>: <reason>".
    explicit FileLock(const std::string& path);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    // A descriptor or a HANDLE, whichever the system uses; -1 is "none" for both.
    std::intptr_t handle_ = -1;
};

// A file that lines are added to at its end, for a log the user asked for. A new file is made
// owner-only (mode 0600 where modes exist); an existing one must be a regular file of this user,
// and loses any access of others. A symlink at the path is refused, not followed.
class AppendFile {
public:
    // Opens or creates the file; throws "open <path>: <reason>" and the like.
    explicit AppendFile(const std::string& path);
    ~AppendFile();
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;

    // Adds bytes at the end; a failure is ignored (a log must never end the command).
    void write(std::string_view bytes) noexcept;

private:
    // A descriptor or a HANDLE, whichever the system uses; -1 is "none" for both.
    std::intptr_t handle_ = -1;
};

// The error of an operation on a path, worded "operation path: reason" on every system.
Error pathError(std::string_view operation, std::string_view path, std::string_view reason);

}  // namespace brackle::platform
