/*
 * Implements the same test support functions on Win32 and Winsock. A file's access list stands in
 * for mode bits: owner-only means a protected list that admits just the current user, and the bits
 * themselves are reported as unknown. Each open socket holds one WSAStartup reference that closing
 * it gives back, so opens and closes must be paired. Programs under test start with an explicit
 * environment block and three inherited pipe ends, and their outputs are polled without blocking
 * until they close or time runs out. Features without a counterpart here, such as FIFOs or a
 * change of owner, return false.
 */
#include <winsock2.h>
#include <windows.h>
#include <aclapi.h>
#include <psapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <stdexcept>
#include <thread>

#include "platform/dirs.h"
#include "platform/wide.h"
#include "support/test_support.h"

namespace brackle::testing {

const char* const kHomeVariable = "USERPROFILE";
const char* const kTempVariable = "TMP";
const char kPathListSeparator = ';';

namespace {

// The security identifier of the user this process runs as, held in buffer; null when the system
// does not say.
PSID currentUser(unsigned char (&buffer)[256]) {
    HANDLE token = nullptr;
    ::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token);
    DWORD size = 0;
    bool ok = token != nullptr && ::GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size);
    if (token != nullptr) ::CloseHandle(token);
    // User.Sid points into buffer, so the result is usable only while the caller's array lives.
    return ok ? reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid : nullptr;
}

// Writes a new file at path with an access list that admits the current user alone, the way the
// program creates private files.
bool writeOwnerOnly(const std::string& path, const std::string& content) {
    unsigned char buffer[256];
    PSID user = currentUser(buffer);
    if (user == nullptr) return false;
    EXPLICIT_ACCESSW access{};
    access.grfAccessPermissions = GENERIC_ALL;
    access.grfAccessMode = SET_ACCESS;
    access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    access.Trustee.ptstrName = reinterpret_cast<LPWSTR>(user);
    PACL acl = nullptr;
    if (::SetEntriesInAclW(1, &access, nullptr, &acl) != ERROR_SUCCESS) return false;
    // The descriptor stores a pointer to acl rather than a copy, which is why acl is freed only
    // after CreateFileW. The protected flag keeps the directory's inheritable entries out of the
    // list.
    SECURITY_DESCRIPTOR descriptor{};
    ::InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION);
    ::SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE);
    ::SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
    SECURITY_ATTRIBUTES attributes{sizeof attributes, &descriptor, FALSE};
    // Security attributes apply only when a file is created, so an old file is deleted first and
    // CREATE_NEW refuses to reuse one that is still there. A failed delete therefore shows up as a
    // failed create.
    std::wstring wide = platform::wideFromUtf8(path);
    ::DeleteFileW(wide.c_str());
    HANDLE file = ::CreateFileW(wide.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW, 0, nullptr);
    ::LocalFree(acl);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const bool ok = ::WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
    ::CloseHandle(file);
    return ok;
}

}  // namespace

std::optional<std::string> systemProgramPath(const std::string& name) {
    wchar_t directory[MAX_PATH + 1];
    const UINT length = ::GetSystemDirectoryW(directory, MAX_PATH + 1);
    // On success length leaves out the terminating null. A buffer that is too small yields the
    // needed size instead, which is above MAX_PATH, and 0 means failure.
    if (length == 0 || length > MAX_PATH) return std::nullopt;
    return platform::utf8FromWide(std::wstring_view(directory, length)) + "\\" + name + ".exe";
}

bool giveToAnotherUser(const std::string&) { return false; }

bool underWine() {
    // Wine's ntdll exports wine_get_version, while the one that comes with Windows does not, so
    // the lookup alone decides.
    HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// rundll32 comes from the system directory, where no test puts a program of its own.
bool installBrowser(const std::string&, const std::string&, std::map<std::string, std::string>&) { return false; }

// Winsock counts WSAStartup calls, so each object takes its own reference and the destructor
// returns it without disturbing other sockets.
TcpSocket::TcpSocket() {
    WSADATA data;
    ::WSAStartup(MAKEWORD(2, 2), &data);
    handle_ = static_cast<std::intptr_t>(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    if (static_cast<SOCKET>(handle_) == INVALID_SOCKET) throw std::runtime_error("socket failed");
}

TcpSocket::~TcpSocket() {
    ::closesocket(static_cast<SOCKET>(handle_));
    ::WSACleanup();
}

namespace {

// Reads an on/off option; a failed query counts as off.
bool socketOption(std::intptr_t socket, int name) {
    BOOL on = FALSE;
    int size = sizeof on;
    return ::getsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, name, reinterpret_cast<char*>(&on), &size) == 0 &&
           on != FALSE;
}

}  // namespace

// With the port left at 0 the system picks a free one, and getsockname reports it through port.
// The caller must pass the result to closeSocket.
std::intptr_t openLoopbackListener(int& port) {
    WSADATA data;
    ::WSAStartup(MAKEWORD(2, 2), &data);  // balanced by closeSocket's WSACleanup
    const SOCKET listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int size = sizeof address;
    if (listener == INVALID_SOCKET || ::bind(listener, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(listener, 8) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        throw std::runtime_error("cannot listen on the loopback");
    }
    port = ntohs(address.sin_port);
    return static_cast<std::intptr_t>(listener);
}

std::intptr_t acceptWithin(std::intptr_t listener, std::chrono::milliseconds limit) {
    fd_set ready;
    FD_ZERO(&ready);
    FD_SET(static_cast<SOCKET>(listener), &ready);
    timeval wait{0, static_cast<long>(limit.count() * 1000)};
    // Winsock ignores select's first argument. A timeout and an error both end in -1, so accept is
    // reached only with a connection pending.
    if (::select(0, &ready, nullptr, nullptr, &wait) <= 0) return -1;
    const SOCKET client = ::accept(static_cast<SOCKET>(listener), nullptr, nullptr);
    if (client == INVALID_SOCKET) return -1;
    WSADATA data;
    ::WSAStartup(MAKEWORD(2, 2), &data);  // balanced by closeSocket's WSACleanup
    return static_cast<std::intptr_t>(client);
}

// Returns the byte count, 0 once the peer has closed its sending side, or -1 on an error or after
// one second without data.
long receiveSome(std::intptr_t socket, char* buffer, std::size_t size) {
    fd_set ready;
    FD_ZERO(&ready);
    FD_SET(static_cast<SOCKET>(socket), &ready);
    timeval wait{1, 0};
    if (::select(0, &ready, nullptr, nullptr, &wait) <= 0) return -1;
    return ::recv(static_cast<SOCKET>(socket), buffer, static_cast<int>(size), 0);
}

// Sends the rest again after a partial send and stops with false at the first failure. Empty input
// succeeds without a call.
bool sendAll(std::intptr_t socket, std::string_view bytes) {
    while (!bytes.empty()) {
        const int sent = ::send(static_cast<SOCKET>(socket), bytes.data(), static_cast<int>(bytes.size()), 0);
        if (sent <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

// Also gives back a WSAStartup reference, so it must be called once for each socket from
// openLoopbackListener or acceptWithin. An extra call would take the reference of another open
// socket.
void closeSocket(std::intptr_t socket) {
    ::closesocket(static_cast<SOCKET>(socket));
    ::WSACleanup();
}

// A socket without SO_EXCLUSIVEADDRUSE counts as shareable even when SO_REUSEADDR is off, because
// another socket can still claim its port by setting SO_REUSEADDR itself. The answer is false only
// for an exclusive socket without SO_REUSEADDR.
bool portShareable(std::intptr_t socket) {
    return socketOption(socket, SO_REUSEADDR) || !socketOption(socket, SO_EXCLUSIVEADDRUSE);
}

// SO_REUSEADDR lets a bind on Windows succeed even on a port in use, unless the holder has claimed
// it exclusively. Success thus means that the port is free or open to sharing; the trial socket
// closes on return.
bool canBindLoopbackPort(int port) {
    TcpSocket other;
    const SOCKET handle = static_cast<SOCKET>(other.handle());
    BOOL yes = TRUE;
    ::setsockopt(handle, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&yes), sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = ::htons(static_cast<u_short>(port));
    address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
    return ::bind(handle, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

// _putenv_s updates the copy of the environment that getenv reads. The wide call then sets the
// process's own entry from properly converted UTF-8, so names and values outside ASCII survive.
void setProcessVariable(const std::string& name, const std::string& value) {
    ::_putenv_s(name.c_str(), value.c_str());
    ::SetEnvironmentVariableW(platform::wideFromUtf8(name).c_str(), platform::wideFromUtf8(value).c_str());
}

// Each call has its own way to say remove: an empty value for _putenv_s, a null pointer for
// SetEnvironmentVariableW.
void unsetProcessVariable(const std::string& name) {
    ::_putenv_s(name.c_str(), "");
    ::SetEnvironmentVariableW(platform::wideFromUtf8(name).c_str(), nullptr);
}

void installProbeAs(const std::string& bin, const std::string& name, const std::string& probe, Launcher launcher) {
    std::filesystem::create_directories(platform::pathFromUtf8(bin));
    if (launcher == Launcher::CommandScript) {
        // A full path with its drive: the script runs from whatever directory the test chose.
        const std::string full = platform::utf8FromPath(std::filesystem::absolute(platform::pathFromUtf8(probe)));
        // For C:\t\probe.exe the script is @"C:\t\probe.exe" %*, where @ keeps the command line
        // from being echoed into the output and %* passes all arguments on.
        writeText(bin + "\\" + name + ".cmd", "@\"" + native(full) + "\" %*\r\n");
        return;
    }
    // For any other launcher the probe itself is copied under the new name, replacing an earlier
    // copy. The copy runs from bin, so its own path shows bin and not the probe's original place.
    std::filesystem::copy_file(platform::pathFromUtf8(probe), platform::pathFromUtf8(bin + "\\" + name + ".exe"),
                               std::filesystem::copy_options::overwrite_existing);
}

// Without mode bits to report, callers such as expectMode fall back to accessControlKept and
// ownerOnly.
std::optional<unsigned> permissionBits(const std::string&) { return std::nullopt; }

void reloadTimeZone() { ::_tzset(); }

void useUmask(unsigned) {}

// What a mode stands for here: a file is written anew, owner-only for a mode without group and
// other bits, with the list it inherits otherwise. Directories keep theirs.
void setPermissionBits(const std::string& path, unsigned mode) {
    if (std::filesystem::is_directory(platform::pathFromUtf8(path))) return;
    // The content must be read before either branch, since both delete the file and write it
    // again.
    const std::string content = readText(path);
    if ((mode & 077) == 0) {
        writeOwnerOnly(path, content);
        return;
    }
    // Writing over the existing file would keep its old access list; a newly created one takes the
    // list it inherits from the directory.
    std::filesystem::remove(platform::pathFromUtf8(path));
    writeText(path, content);
}

// True only for a protected list in which every entry grants access to the current user. An
// inherited entry, a deny entry or one for another account makes it false, as does a failure to
// read the list.
bool ownerOnly(const std::string& path) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    std::wstring wide = platform::wideFromUtf8(path);
    if (::GetNamedSecurityInfoW(wide.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                nullptr, &descriptor) != ERROR_SUCCESS) {
        return false;
    }
    unsigned char buffer[256];
    PSID user = currentUser(buffer);
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    // A null list on Windows grants everyone full access, so it has to fail here. An empty list
    // admits nobody and fails too, as the loop below would otherwise accept it without looking at
    // an entry.
    bool ok = user != nullptr && dacl != nullptr && ::GetSecurityDescriptorControl(descriptor, &control, &revision) &&
              (control & SE_DACL_PROTECTED) != 0 && dacl->AceCount > 0;
    for (WORD i = 0; ok && i < dacl->AceCount; ++i) {
        ACE_HEADER* header = nullptr;
        // The type is checked before the cast because the position of the identifier depends on
        // it; in an access-allowed entry it starts in place at SidStart. dacl points into
        // descriptor, which must stay allocated until the loop ends.
        ok = ::GetAce(dacl, i, reinterpret_cast<void**>(&header)) && header->AceType == ACCESS_ALLOWED_ACE_TYPE &&
             ::EqualSid(&reinterpret_cast<ACCESS_ALLOWED_ACE*>(header)->SidStart, user);
    }
    ::LocalFree(descriptor);
    return ok;
}

bool makeFifo(const std::string&) { return false; }

bool makeSymlink(const std::string& target, const std::string& link) {
    std::error_code failed;
    std::filesystem::create_symlink(platform::pathFromUtf8(target), platform::pathFromUtf8(link), failed);
    return !failed;
}

// Looks at the reparse attribute, so directory junctions count as links as well as symbolic links.
// A missing path gives false.
bool shownAsLink(const std::string& path) {
    const DWORD attributes = ::GetFileAttributesW(platform::wideFromUtf8(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

std::string missingFileMessage() { return platform::systemMessage(ERROR_FILE_NOT_FOUND); }
std::string notADirectoryMessage() { return platform::systemMessage(ERROR_DIRECTORY); }

const char* const kSymlinkLoopMessage = "The name of the file cannot be resolved by the system";


// Decides by trial, since file systems and Windows emulations differ in what they store. Tests use
// the result to skip checks that could not hold.
bool accessControlKept() {
    // A file created with an owner-only list must read back that way.
    TempDir dir;
    const std::string probe = dir.file("acl-probe");
    return writeOwnerOnly(probe, "") && ownerOnly(probe);
}

namespace {

// Closes its handle once, at close() or on destruction. Copying is disabled because two owners
// would close the same handle twice, and close() resets to null so that it can be called again.
struct OwnedHandle {
    HANDLE handle = nullptr;
    OwnedHandle() = default;
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;
    ~OwnedHandle() { close(); }
    void close() {
        if (handle != nullptr && handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
        handle = nullptr;
    }
};

// A pipe whose one end the child inherits and whose other end stays here.
void makePipe(OwnedHandle& read, OwnedHandle& write, bool childReads) {
    // CreatePipe makes both ends inheritable, and the end that stays here then loses the flag.
    // Otherwise the child could hold the writing end of its own standard input and would not see
    // it end.
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    if (!::CreatePipe(&read.handle, &write.handle, &inheritable, 0)) throw std::runtime_error("pipe failed");
    ::SetHandleInformation(childReads ? write.handle : read.handle, HANDLE_FLAG_INHERIT, 0);
}

// Reads what is there without blocking; false once the pipe is closed at the other end.
bool drain(HANDLE pipe, std::string& into) {
    DWORD available = 0;
    // Asking for the available count first means that ReadFile is given no more than is already
    // there and does not wait. With 100000 bytes waiting, the loop reads 65536 and then 34464.
    if (!::PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) return false;
    while (available > 0) {
        char buffer[65536];
        DWORD got = 0;
        if (!::ReadFile(pipe, buffer, available < sizeof buffer ? available : sizeof buffer, &got, nullptr)) {
            return false;
        }
        into.append(buffer, got);
        available -= got;
    }
    return true;
}

}  // namespace

ProcessResult runProgramWithin(const std::string& exe, const std::vector<std::string>& args,
                               const std::map<std::string, std::string>& env, const std::string& input,
                               std::chrono::milliseconds limit, const std::string& workingDirectory,
                               const std::function<void(const std::string&)>& onOutput) {
    // The system's own variables stay, or the child cannot load its DLLs or find cmd.exe.
    std::map<std::string, std::string> merged;
    for (const char* name : {"PATH", "PATHEXT", "SystemRoot", "SystemDrive", "windir", "ComSpec"}) {
        if (const char* value = std::getenv(name)) merged[name] = value;
    }
    for (const auto& [key, value] : env) merged[key] = value;
    // Tests name the home and temporary directories the POSIX way; the program reads these here.
    if (auto home = env.find("HOME"); home != env.end() && !env.count("USERPROFILE")) {
        merged["USERPROFILE"] = home->second;
    }
    // TMP and TEMP are filled separately, so an explicit value wins: with TMPDIR=T and TMP=U in
    // env, TMP stays U and TEMP becomes T.
    if (auto temp = env.find("TMPDIR"); temp != env.end()) {
        if (!env.count("TMP")) merged["TMP"] = temp->second;
        if (!env.count("TEMP")) merged["TEMP"] = temp->second;
    }
    // Each entry ends with a null and one more null ends the block, as in A=1, null, B=2, null,
    // null.
    std::wstring block;
    for (const auto& [key, value] : merged) block += platform::wideFromUtf8(key + "=" + value) + L'\0';
    block += L'\0';

    // Windows passes a single command line, so each argument is quoted to be split back into the
    // same pieces. The program comes first because CreateProcessW gets no separate application
    // name and takes it from this line.
    std::wstring line;
    platform::appendQuotedArgument(line, platform::wideFromUtf8(native(exe)));
    for (const auto& arg : args) {
        line += L' ';
        platform::appendQuotedArgument(line, platform::wideFromUtf8(arg));
    }

    OwnedHandle inRead, inWrite, outRead, outWrite, errRead, errWrite;
    makePipe(inRead, inWrite, true);
    makePipe(outRead, outWrite, false);
    makePipe(errRead, errWrite, false);
    HANDLE inherited[3] = {inRead.handle, outWrite.handle, errWrite.handle};
    // The first call has no buffer and serves just to learn the size; the second one builds the
    // list in storage. Both storage and inherited must stay alive until the process has been
    // created.
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<unsigned char> storage(size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
    // Only these three handles reach the child, so that children started at the same time from
    // other threads do not keep each other's pipes open.
    bool listed = ::InitializeProcThreadAttributeList(attributes, 1, 0, &size) &&
                  ::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                              sizeof inherited, nullptr, nullptr);
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = inRead.handle;
    startup.StartupInfo.hStdOutput = outWrite.handle;
    startup.StartupInfo.hStdError = errWrite.handle;
    // If the list could not be built, the child is started without it and then inherits every
    // inheritable handle. The creation flag below has to agree with this choice.
    startup.lpAttributeList = listed ? attributes : nullptr;
    std::wstring directory = platform::wideFromUtf8(workingDirectory);
    PROCESS_INFORMATION info{};
    // Under wine, starting many processes at once from several threads now and then fails for a
    // moment; a few bounded tries keep such a hiccup from failing the test that needs them.
    BOOL started = FALSE;
    DWORD lastError = 0;
    // Five tries with 200 ms before each one after the first add at most 800 ms of waiting. The
    // loop ends at the first success.
    for (int attempt = 0; attempt < 5 && !started; ++attempt) {
        if (attempt > 0) ::Sleep(200);
        started = ::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE,
                                   CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW |
                                       (listed ? EXTENDED_STARTUPINFO_PRESENT : 0),
                                   block.data(), directory.empty() ? nullptr : directory.c_str(),
                                   &startup.StartupInfo, &info);
        // Saved at once, because later system calls may overwrite the thread's last error.
        if (!started) lastError = ::GetLastError();
    }
    if (listed) ::DeleteProcThreadAttributeList(attributes);
    // The child has its own copies by now. Keeping outWrite or errWrite open here would stop drain
    // from noticing that the child has closed its outputs.
    inRead.close();
    outWrite.close();
    errWrite.close();
    if (!started) throw std::runtime_error("cannot start " + exe + " (system error " + std::to_string(lastError) + ")");
    OwnedHandle process;
    process.handle = info.hProcess;
    ::CloseHandle(info.hThread);

    // Feed standard input, then read both outputs until they close or time runs out.
    std::size_t written = 0;
    // A child that exits without reading its input makes WriteFile fail; the loop then stops and
    // the outputs are still collected.
    while (written < input.size()) {
        DWORD n = 0;
        if (!::WriteFile(inWrite.handle, input.data() + written, static_cast<DWORD>(input.size() - written), &n,
                         nullptr) ||
            n == 0) {
            break;
        }
        written += n;
    }
    // Closing the writing end is what tells the child that its input is complete.
    inWrite.close();
    ProcessResult result;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool outOpen = true, errOpen = true;
    // Both pipes are polled in turn because drain does not wait. The 2 ms sleep applies only to a
    // round that brought nothing, so a steady stream is read at full speed.
    while ((outOpen || errOpen) && std::chrono::steady_clock::now() < deadline) {
        std::size_t before = result.out.size() + result.err.size();
        if (outOpen) {
            const std::size_t had = result.out.size();
            outOpen = drain(outRead.handle, result.out);
            // The callback receives the whole standard output so far, and only when it has grown.
            if (result.out.size() > had && onOutput) onOutput(result.out);
        }
        if (errOpen) errOpen = drain(errRead.handle, result.err);
        if (result.out.size() + result.err.size() == before) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (outOpen || errOpen) ::TerminateProcess(process.handle, 1);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Outputs may close before the process ends, so it gets the rest of the limit to finish: with
    // a limit of 5000 ms and outputs closed after 1200, up to 3800. If that is not enough it is
    // terminated, and the result carries the output without an exit status or memory figure.
    if (::WaitForSingleObject(process.handle, left.count() > 0 ? static_cast<DWORD>(left.count()) : 0) != WAIT_OBJECT_0) {
        ::TerminateProcess(process.handle, 1);
        ::WaitForSingleObject(process.handle, 5000);
        return result;
    }
    DWORD status = 0;
    ::GetExitCodeProcess(process.handle, &status);
    // A run that was cut off keeps the default status, so the exit code 1 given by
    // TerminateProcess is not mistaken for the program's own.
    if (!outOpen && !errOpen) result.status = static_cast<int>(status);
    PROCESS_MEMORY_COUNTERS memory{};
    if (::GetProcessMemoryInfo(process.handle, &memory, sizeof memory)) result.peakMemoryBytes = memory.PeakWorkingSetSize;
    return result;
}

RawConnection::RawConnection(int port) {
    WSADATA data;
    ::WSAStartup(MAKEWORD(2, 2), &data);
    // The no-inherit flag keeps the connection out of programs started meanwhile; a child holding
    // a copy would keep it open after this side closes.
    handle_ = static_cast<std::intptr_t>(::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                                      WSA_FLAG_NO_HANDLE_INHERIT));
    const SOCKET socket = static_cast<SOCKET>(handle_);
    if (socket == INVALID_SOCKET) throw std::runtime_error("socket failed");
    // Winsock takes this timeout as a count of milliseconds, not as a timeval. It bounds a send to
    // a peer that has stopped reading.
    DWORD limit = 5000;
    ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&limit), sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = ::htons(static_cast<u_short>(port));
    address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
    // A throwing constructor skips the destructor, so the socket and the WSAStartup reference are
    // both released here.
    if (::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::closesocket(socket);
        ::WSACleanup();
        throw std::runtime_error("connect failed");
    }
}

RawConnection::~RawConnection() {
    ::closesocket(static_cast<SOCKET>(handle_));
    ::WSACleanup();
}

bool RawConnection::send(std::string_view bytes) {
    while (!bytes.empty()) {
        // Winsock takes the length as an int, so each call offers at most 1048576 bytes. A text of
        // 3000000 bytes needs at least three calls, the last for 902848.
        const int sent = ::send(static_cast<SOCKET>(handle_), bytes.data(),
                                static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 20)), 0);
        if (sent <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

// Ends the sending direction alone, so the peer sees the end of input while receive can still read
// its answer.
void RawConnection::finishSending() { ::shutdown(static_cast<SOCKET>(handle_), SD_SEND); }

// Gathers bytes until the peer closes or the timeout passes. closed is set by an orderly close and
// by a receive error, and stays as it was on a timeout.
RawConnection::Received RawConnection::receive(std::chrono::milliseconds timeout) {
    Received received;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return received;
        WSAPOLLFD entry{};
        entry.fd = static_cast<SOCKET>(handle_);
        entry.events = POLLRDNORM;
        // A wait that ends without data returns to the top, where the remaining time decides
        // whether to go on.
        if (::WSAPoll(&entry, 1, static_cast<INT>(left.count())) <= 0) continue;
        char buffer[4096];
        const int got = ::recv(static_cast<SOCKET>(handle_), buffer, sizeof buffer, 0);
        if (got <= 0) {
            received.closed = true;
            return received;
        }
        received.bytes.append(buffer, static_cast<std::size_t>(got));
    }
}

}  // namespace brackle::testing

namespace brackle::testing {

// Takes one snapshot of all processes and climbs from this one through the recorded parent ids,
// ending the nearest ancestor that matches. False means no match, a parent that is no longer
// running or a refused termination.
bool endAncestorNamed(const std::string& name) {
    HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return false;
    std::map<DWORD, std::pair<DWORD, std::wstring>> processes;  // id -> parent, program
    PROCESSENTRY32W entry{};
    // Process32FirstW fails unless the size has been filled in.
    entry.dwSize = sizeof entry;
    for (bool more = ::Process32FirstW(snapshot, &entry); more; more = ::Process32NextW(snapshot, &entry)) {
        processes[entry.th32ProcessID] = {entry.th32ParentProcessID, entry.szExeFile};
    }
    ::CloseHandle(snapshot);
    // The snapshot holds file names with their extension, so name comes without it; the comparison
    // below ignores case.
    const std::wstring wanted = platform::wideFromUtf8(name + ".exe");
    DWORD pid = ::GetCurrentProcessId();
    // The bound also ends the walk if the recorded parent ids form a loop.
    for (int depth = 0; depth < 16; ++depth) {
        auto found = processes.find(pid);
        if (found == processes.end()) return false;
        pid = found->second.first;
        auto parent = processes.find(pid);
        if (parent == processes.end()) return false;
        if (::lstrcmpiW(parent->second.second.c_str(), wanted.c_str()) == 0) {
            HANDLE process = ::OpenProcess(PROCESS_TERMINATE, FALSE, pid);
            if (process == nullptr) return false;
            const bool ended = ::TerminateProcess(process, 1) != 0;
            ::CloseHandle(process);
            return ended;
        }
    }
    return false;
}

}  // namespace brackle::testing
