#include "platform/files.h"

#include <windows.h>
#include <aclapi.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <thread>
#include <vector>

#include "core/error.h"
#include "platform/crypto.h"
#include "platform/dirs.h"
#include "platform/wide.h"

namespace brackle::platform {

namespace {

Error systemError(std::string_view operation, std::string_view path, DWORD code) {
    return pathError(operation, path, systemMessage(code));
}

// Closes a handle on every way out.
struct OwnedHandle {
    HANDLE handle = INVALID_HANDLE_VALUE;
    OwnedHandle() = default;
    explicit OwnedHandle(HANDLE h) : handle(h) {}
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;
    ~OwnedHandle() { close(); }
    bool valid() const { return handle != INVALID_HANDLE_VALUE && handle != nullptr; }
    BOOL close() {
        BOOL closed = TRUE;
        if (valid()) closed = ::CloseHandle(handle);
        handle = INVALID_HANDLE_VALUE;
        return closed;
    }
};

// An access-control list that admits the current user alone, and nobody through inheritance:
// what the modes 0600 and 0700 stand for on Windows.
class OwnerOnlySecurity {
public:
    OwnerOnlySecurity() {
        HANDLE token = nullptr;
        if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return;
        DWORD size = 0;
        ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        user_.resize(size);
        bool ok = size > 0 && ::GetTokenInformation(token, TokenUser, user_.data(), size, &size);
        ::CloseHandle(token);
        if (!ok) return;
        EXPLICIT_ACCESSW access{};
        access.grfAccessPermissions = GENERIC_ALL;
        access.grfAccessMode = SET_ACCESS;
        access.grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
        access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
        access.Trustee.TrusteeType = TRUSTEE_IS_USER;
        access.Trustee.ptstrName = reinterpret_cast<LPWSTR>(reinterpret_cast<TOKEN_USER*>(user_.data())->User.Sid);
        if (::SetEntriesInAclW(1, &access, nullptr, &acl_) != ERROR_SUCCESS) return;
        ok = ::InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) &&
             ::SetSecurityDescriptorDacl(&descriptor_, TRUE, acl_, FALSE) &&
             ::SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
        if (ok) {
            attributes_.nLength = sizeof attributes_;
            attributes_.lpSecurityDescriptor = &descriptor_;
            attributes_.bInheritHandle = FALSE;
            ready_ = true;
        }
    }
    ~OwnerOnlySecurity() {
        if (acl_ != nullptr) ::LocalFree(acl_);
    }
    OwnerOnlySecurity(const OwnerOnlySecurity&) = delete;
    OwnerOnlySecurity& operator=(const OwnerOnlySecurity&) = delete;

    // For CreateFileW and CreateDirectoryW; throws when the list could not be built, rather than
    // creating a private file that others can read.
    SECURITY_ATTRIBUTES* attributes(std::string_view path) {
        if (!ready_) throw systemError("secure", path, ::GetLastError());
        return &attributes_;
    }

private:
    std::vector<unsigned char> user_;
    PACL acl_ = nullptr;
    SECURITY_DESCRIPTOR descriptor_{};
    SECURITY_ATTRIBUTES attributes_{};
    bool ready_ = false;
};

// Modes without bits for group and others are private to the owner.
bool ownerOnlyMode(unsigned mode) { return (mode & 077) == 0; }

// Readers let writers replace the file under them, as a rename would on POSIX.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

void writeAll(HANDLE file, std::string_view bytes, const std::string& path) {
    while (!bytes.empty()) {
        const DWORD piece = bytes.size() < (1u << 30) ? static_cast<DWORD>(bytes.size()) : (1u << 30);
        DWORD written = 0;
        if (!::WriteFile(file, bytes.data(), piece, &written, nullptr)) {
            throw systemError("write", path, ::GetLastError());
        }
        bytes.remove_prefix(written);
    }
}

// Gives the temporary file the access list of the file it replaces, so that an existing file
// keeps its permissions.
void copyAccessList(const std::wstring& from, HANDLE to) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetNamedSecurityInfoW(from.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                nullptr, &descriptor) != ERROR_SUCCESS) {
        return;
    }
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ::GetSecurityDescriptorControl(descriptor, &control, &revision);
    const SECURITY_INFORMATION which =
        DACL_SECURITY_INFORMATION | ((control & SE_DACL_PROTECTED) != 0 ? PROTECTED_DACL_SECURITY_INFORMATION
                                                                         : UNPROTECTED_DACL_SECURITY_INFORMATION);
    ::SetSecurityInfo(to, SE_FILE_OBJECT, which, nullptr, nullptr, dacl, nullptr);
    ::LocalFree(descriptor);
}

// Six random letters or digits: the temporary's suffix that removeStaleTemporaries knows.
std::string temporarySuffix() {
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string out;
    for (unsigned char c : randomBytes(6)) out += kAlphabet[c % (sizeof kAlphabet - 1)];
    return out;
}

bool isWellKnown(PSID sid, WELL_KNOWN_SID_TYPE type) { return ::IsWellKnownSid(sid, type) != FALSE; }

// Whether the file's access list lets anyone in besides its user, the system and the
// administrators (who can read every file anyway): what group and other bits are on POSIX.
bool othersMayAccess(const std::wstring& path) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                nullptr, &descriptor) != ERROR_SUCCESS) {
        return false;
    }
    HANDLE token = nullptr;
    std::vector<unsigned char> user;
    if (::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
        DWORD size = 0;
        ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        user.resize(size);
        if (size == 0 || !::GetTokenInformation(token, TokenUser, user.data(), size, &size)) user.clear();
        ::CloseHandle(token);
    }
    // No list at all grants everyone everything.
    bool others = dacl == nullptr;
    for (WORD i = 0; !others && dacl != nullptr && i < dacl->AceCount; ++i) {
        ACE_HEADER* header = nullptr;
        if (!::GetAce(dacl, i, reinterpret_cast<void**>(&header)) || header->AceType != ACCESS_ALLOWED_ACE_TYPE) {
            continue;
        }
        PSID sid = &reinterpret_cast<ACCESS_ALLOWED_ACE*>(header)->SidStart;
        const bool mine = !user.empty() && ::EqualSid(sid, reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid);
        others = !mine && !isWellKnown(sid, WinLocalSystemSid) && !isWellKnown(sid, WinBuiltinAdministratorsSid) &&
                 !isWellKnown(sid, WinCreatorOwnerSid);
    }
    ::LocalFree(descriptor);
    return others;
}

ReplaceResult replaceResultOf(DWORD code) {
    switch (code) {
        case ERROR_SUCCESS:
            return ReplaceResult::Succeeded;
        case ERROR_INVALID_PARAMETER:
        case ERROR_INVALID_FUNCTION:
        case ERROR_NOT_SUPPORTED:
        case ERROR_CALL_NOT_IMPLEMENTED:
            return ReplaceResult::Unsupported;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
            return ReplaceResult::InUse;
        default:
            return ReplaceResult::Failed;
    }
}

// Renames the open file over target with POSIX semantics: the name gets the new file at once,
// while whoever has the old one open (with delete sharing) goes on reading it. Windows 10 1709
// and later, on NTFS; elsewhere the call fails and the older move follows.
DWORD renameInPlace(HANDLE file, const std::wstring& target) {
    // The values of Windows 10 1709, which headers for older versions lack (or number wrongly).
    constexpr auto kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
    constexpr DWORD kReplaceIfExists = 0x1;
    constexpr DWORD kPosixSemantics = 0x2;
    // FILE_RENAME_INFO as Windows 10 lays it out, whichever header version is at hand.
    struct RenameInfo {
        DWORD flags;
        HANDLE rootDirectory;
        DWORD fileNameLength;
        WCHAR fileName[1];
    };
    const std::size_t nameBytes = target.size() * sizeof(wchar_t);
    std::vector<unsigned char> buffer(offsetof(RenameInfo, fileName) + nameBytes + sizeof(wchar_t));
    auto* info = reinterpret_cast<RenameInfo*>(buffer.data());
    info->flags = kReplaceIfExists | kPosixSemantics;
    info->rootDirectory = nullptr;
    info->fileNameLength = static_cast<DWORD>(nameBytes);
    std::memcpy(info->fileName, target.c_str(), nameBytes + sizeof(wchar_t));
    if (::SetFileInformationByHandle(file, kFileRenameInfoEx, info, static_cast<DWORD>(buffer.size()))) {
        return ERROR_SUCCESS;
    }
    return ::GetLastError();
}

std::string stampOf(HANDLE file) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(file, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return {};
    const auto wide = [](DWORD high, DWORD low) { return std::to_string((static_cast<unsigned long long>(high) << 32) | low); };
    return std::to_string(info.dwVolumeSerialNumber) + ':' + wide(info.nFileIndexHigh, info.nFileIndexLow) + ':' +
           wide(info.nFileSizeHigh, info.nFileSizeLow) + ':' +
           wide(info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime);
}

// Opens a file for reading that others may replace meanwhile. For RegularOnly anything but a
// plain file (a directory, a device, a pipe) is refused.
HANDLE openForReading(const std::string& path, FileKinds kinds) {
    HANDLE file = ::CreateFileW(wideFromUtf8(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) throw systemError("open", path, ::GetLastError());
    BY_HANDLE_FILE_INFORMATION info{};
    const bool regular = ::GetFileType(file) == FILE_TYPE_DISK && ::GetFileInformationByHandle(file, &info) &&
                         (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    if (!regular && (kinds == FileKinds::RegularOnly || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)) {
        ::CloseHandle(file);
        throw Error("read " + path + ": not a regular file");
    }
    return file;
}

}  // namespace

FileReader::FileReader(const std::string& path, FileKinds kinds) : path_(path) {
    HANDLE file = openForReading(path, kinds);
    handle_ = reinterpret_cast<std::intptr_t>(file);
    LARGE_INTEGER size{};
    if (::GetFileType(file) == FILE_TYPE_DISK && ::GetFileSizeEx(file, &size)) {
        regularSize_ = size.QuadPart;
        stamp_ = stampOf(file);
    }
}

std::string fileStamp(const std::string& path) {
    // Attributes alone: no read access is asked for, and nobody's sharing is disturbed.
    OwnedHandle file(::CreateFileW(wideFromUtf8(path).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file.valid() || ::GetFileType(file.handle) != FILE_TYPE_DISK) return {};
    return stampOf(file.handle);
}

FileReader::~FileReader() { ::CloseHandle(reinterpret_cast<HANDLE>(handle_)); }

std::size_t FileReader::read(char* buffer, std::size_t size) {
    const DWORD piece = size < (1u << 30) ? static_cast<DWORD>(size) : (1u << 30);
    DWORD got = 0;
    if (!::ReadFile(reinterpret_cast<HANDLE>(handle_), buffer, piece, &got, nullptr)) {
        const DWORD code = ::GetLastError();
        if (code == ERROR_BROKEN_PIPE) return 0;  // the writer of a pipe is done
        throw systemError("read", path_, code);
    }
    return got;
}

void FileReader::rewind() {
    LARGE_INTEGER start{};
    if (!::SetFilePointerEx(reinterpret_cast<HANDLE>(handle_), start, nullptr, FILE_BEGIN)) {
        throw systemError("seek", path_, ::GetLastError());
    }
}

// Read rather than mapped: a mapped file cannot be replaced while the mapping lasts, so another
// command saving the cache at that moment would fail, and reading a few megabytes costs about a
// millisecond.
MappedFile::MappedFile(const std::string& path, std::size_t maxBytes) {
    FileReader reader(path);
    stamp_ = reader.stamp();
    copy_ = PaddedBytes(readRest(reader, path, maxBytes));
    view_ = copy_.view();
}

MappedFile::~MappedFile() = default;

void createDirectories(const std::string& path, unsigned mode) {
    if (path.empty() || isDirectory(path)) return;
    std::string parent = parentDirectory(path);
    if (parent != path && parent != ".") createDirectories(parent, mode);
    OwnerOnlySecurity security;
    SECURITY_ATTRIBUTES* attributes = ownerOnlyMode(mode) ? security.attributes(path) : nullptr;
    if (!::CreateDirectoryW(wideFromUtf8(path).c_str(), attributes)) {
        DWORD code = ::GetLastError();
        if (code != ERROR_ALREADY_EXISTS) throw systemError("mkdir", path, code);
    }
    if (!isDirectory(path)) throw systemError("mkdir", path, ERROR_DIRECTORY);
}

AtomicFile::AtomicFile(const std::string& path, unsigned newFileMode, ExistingAccess existingAccess)
    : path_(path) {
    removeStaleTemporaries(path);
    const std::wstring target = wideFromUtf8(path);
    const bool exists = ::GetFileAttributesW(target.c_str()) != INVALID_FILE_ATTRIBUTES;
    const bool ownerOnly = exists ? existingAccess == ExistingAccess::OwnerOnly : ownerOnlyMode(newFileMode);
    tightened_ = exists && ownerOnly && othersMayAccess(target);
    temp_ = path + ".tmp-" + temporarySuffix();
    const std::wstring wideTemp = wideFromUtf8(temp_);
    OwnerOnlySecurity security;
    SECURITY_ATTRIBUTES* attributes = ownerOnly ? security.attributes(temp_) : nullptr;
    // DELETE, so that commit can rename the file through this handle.
    OwnedHandle file(::CreateFileW(wideTemp.c_str(), GENERIC_WRITE | READ_CONTROL | WRITE_DAC | DELETE, 0, attributes,
                                   CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) throw systemError("open", temp_, ::GetLastError());
    if (exists && !ownerOnly) copyAccessList(target, file.handle);
    handle_ = reinterpret_cast<std::intptr_t>(file.handle);
    file.handle = INVALID_HANDLE_VALUE;
}

AtomicFile::~AtomicFile() {
    if (handle_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
    if (!done_) ::DeleteFileW(wideFromUtf8(temp_).c_str());
}

void AtomicFile::write(std::string_view bytes) { writeAll(reinterpret_cast<HANDLE>(handle_), bytes, temp_); }

bool AtomicFile::commit() {
    OwnedHandle file(reinterpret_cast<HANDLE>(handle_));
    handle_ = -1;
    if (!::FlushFileBuffers(file.handle)) throw systemError("sync", temp_, ::GetLastError());
    // Renames keep what the stamp is made of; taken now, it is this file's and nobody else's.
    const std::string stamp = stampOf(file.handle);
    const std::wstring wideTemp = wideFromUtf8(temp_);
    const std::wstring target = wideFromUtf8(path_);
    // The rename in place leaves a reader of the old file undisturbed. Where it is missing, or a
    // reader without delete sharing (a virus scanner, an editor) holds the file, the older move
    // follows, and a few short waits ride out such a reader.
    int moves = 0;
    for (ReplaceStep step = kFirstReplaceStep;;) {
        DWORD code = ERROR_SUCCESS;
        if (step == ReplaceStep::InPlace) {
            code = renameInPlace(file.handle, target);
            if (!file.close()) throw systemError("close", temp_, ::GetLastError());
        } else {
            if (step == ReplaceStep::WaitThenMove) std::this_thread::sleep_for(std::chrono::milliseconds(5 + moves * 5));
            ++moves;
            const bool moved =
                ::MoveFileExW(wideTemp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
            code = moved ? ERROR_SUCCESS : ::GetLastError();
        }
        step = nextReplaceStep(step, replaceResultOf(code), moves);
        if (step == ReplaceStep::Done) break;
        if (step == ReplaceStep::Fail) throw systemError("rename", path_, code);
    }
    done_ = true;
    stamp_ = stamp;
    // Reported only where the new list took effect: a file system that keeps no lists (wine's,
    // for one) shows the old access still, and nothing was taken away.
    return tightened_ && !othersMayAccess(target);
}

bool removeFile(const std::string& path) {
    if (::DeleteFileW(wideFromUtf8(path).c_str())) return true;
    DWORD code = ::GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return false;
    throw systemError("remove", path, code);
}

bool pathExists(const std::string& path) {
    return ::GetFileAttributesW(wideFromUtf8(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool isDirectory(const std::string& path) {
    DWORD attributes = ::GetFileAttributesW(wideFromUtf8(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool plantedInSharedFolder(const std::string&) { return false; }

namespace {

// Opens or creates the file at path (a new one owner-only) with the given access. The link itself
// is opened, never what it names; a link found there is refused: "open <path>: <reason>".
HANDLE openOwnerOnlyNoLink(const std::string& path, DWORD access) {
    OwnerOnlySecurity security;
    HANDLE file = ::CreateFileW(wideFromUtf8(path).c_str(), access, kShareAll, security.attributes(path), OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) throw systemError("open", path, ::GetLastError());
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileInformationByHandle(file, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        ::CloseHandle(file);
        throw systemError("open", path, ERROR_CANT_RESOLVE_FILENAME);
    }
    return file;
}

}  // namespace

FileLock::FileLock(const std::string& path) {
    createDirectories(parentDirectory(path), 0700);
    HANDLE file = openOwnerOnlyNoLink(path, GENERIC_READ | GENERIC_WRITE);
    OVERLAPPED whole{};
    if (!::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole)) {
        DWORD code = ::GetLastError();
        ::CloseHandle(file);
        throw systemError("lock", path, code);
    }
    handle_ = reinterpret_cast<std::intptr_t>(file);
}

FileLock::~FileLock() {
    if (handle_ == -1) return;
    HANDLE file = reinterpret_cast<HANDLE>(handle_);
    OVERLAPPED whole{};
    ::UnlockFileEx(file, 0, MAXDWORD, MAXDWORD, &whole);
    ::CloseHandle(file);
}

AppendFile::AppendFile(const std::string& path) {
    HANDLE file = openOwnerOnlyNoLink(path, FILE_APPEND_DATA | SYNCHRONIZE);
    handle_ = reinterpret_cast<std::intptr_t>(file);
}

AppendFile::~AppendFile() {
    if (handle_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

void AppendFile::write(std::string_view bytes) noexcept {
    HANDLE file = reinterpret_cast<HANDLE>(handle_);
    while (!bytes.empty()) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1U << 20));
        if (!::WriteFile(file, bytes.data(), chunk, &written, nullptr) || written == 0) return;
        bytes.remove_prefix(written);
    }
}

}  // namespace brackle::platform
