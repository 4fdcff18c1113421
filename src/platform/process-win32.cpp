#include "platform/process.h"

#include <windows.h>

#include <cwctype>
#include <optional>

#include "core/error.h"
#include "platform/wide.h"

namespace brackle::platform {

namespace {

// Closes a handle on every way out.
struct OwnedHandle {
    HANDLE handle = nullptr;
    ~OwnedHandle() {
        if (handle != nullptr && handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
    }
};

bool endsWithIgnoringCase(std::wstring_view text, std::wstring_view tail) {
    if (text.size() < tail.size()) return false;
    text = text.substr(text.size() - tail.size());
    for (std::size_t i = 0; i < tail.size(); ++i) {
        if (std::towlower(text[i]) != std::towlower(tail[i])) return false;
    }
    return true;
}

bool isFile(const std::wstring& path) {
    DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::wstring variable(const wchar_t* name) {
    DWORD size = ::GetEnvironmentVariableW(name, nullptr, 0);
    if (size == 0) return {};
    std::wstring value(size, L'\0');
    size = ::GetEnvironmentVariableW(name, value.data(), size);
    value.resize(size);
    return value;
}

std::vector<std::wstring> split(std::wstring_view text, wchar_t separator) {
    std::vector<std::wstring> parts;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(separator, start);
        if (end == std::wstring_view::npos) end = text.size();
        std::wstring part(text.substr(start, end - start));
        // PATH entries may be quoted to hold a ';'-free path with blanks; the quotes are not part of it.
        if (part.size() >= 2 && part.front() == L'"' && part.back() == L'"') part = part.substr(1, part.size() - 2);
        if (!part.empty()) parts.push_back(std::move(part));
        start = end + 1;
    }
    return parts;
}

// The program as the command prompt would find it on PATH with the extensions of PATHEXT. The
// current directory is not searched: a file dropped there must not run in place of the real one.
std::optional<std::wstring> findProgram(const std::wstring& name) {
    std::wstring extensionList = variable(L"PATHEXT");
    if (extensionList.empty()) extensionList = L".COM;.EXE;.BAT;.CMD";
    const auto extensions = split(extensionList, L';');
    auto withExtension = [&](const std::wstring& base) -> std::optional<std::wstring> {
        for (const auto& extension : extensions) {
            if (endsWithIgnoringCase(base, extension) && isFile(base)) return base;
        }
        for (const auto& extension : extensions) {
            if (isFile(base + extension)) return base + extension;
        }
        return std::nullopt;
    };
    if (name.find_first_of(L"\\/:") != std::wstring::npos) return withExtension(name);
    for (const auto& directory : split(variable(L"PATH"), L';')) {
        std::wstring base = directory;
        if (base.back() != L'\\' && base.back() != L'/') base += L'\\';
        if (auto found = withExtension(base + name)) return found;
    }
    return std::nullopt;
}


struct CommandLine {
    std::wstring application;
    std::wstring line;
};

// What CreateProcessW is given for program and args: the program itself, or for a batch file
// (npm is npm.cmd) cmd.exe from the system directory running it with the fixed argument list.
CommandLine commandLineFor(const std::string& program, const std::vector<std::string>& args) {
    const auto found = findProgram(wideFromUtf8(program));
    if (!found) throw Error("exec: " + program + ": executable file not found in %PATH%");
    CommandLine command;
    if (endsWithIgnoringCase(*found, L".cmd") || endsWithIgnoringCase(*found, L".bat")) {
        wchar_t system[MAX_PATH + 1];
        UINT length = ::GetSystemDirectoryW(system, MAX_PATH + 1);
        if (length == 0 || length > MAX_PATH) throw Error("exec: " + program + ": cannot find cmd.exe");
        command.application = std::wstring(system, length) + L"\\cmd.exe";
        const std::string script = utf8FromWide(*found);
        if (!batchCommandLine(script, {})) throw Error("exec: " + program + ": its path cannot be passed to cmd.exe");
        const auto line = batchCommandLine(script, args);
        if (!line) throw Error("exec: " + program + ": an argument cannot be passed to cmd.exe");
        command.line = wideFromUtf8(*line);
        return command;
    }
    command.application = *found;
    appendQuotedArgument(command.line, *found);
    for (const auto& arg : args) {
        command.line += L' ';
        appendQuotedArgument(command.line, wideFromUtf8(arg));
    }
    return command;
}

// Starts the program with standard input from NUL and this process's standard output and error
// (or NUL for them too when discarded); only those handles are inherited.
PROCESS_INFORMATION spawn(const std::string& program, const std::vector<std::string>& args,
                          Output output = Output::Shown, HANDLE standardOutput = nullptr) {
    CommandLine command = commandLineFor(program, args);
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    OwnedHandle nul{::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                  OPEN_EXISTING, 0, nullptr)};
    OwnedHandle sink;
    if (output == Output::Discarded) {
        sink.handle = ::CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                    OPEN_EXISTING, 0, nullptr);
    }
    HANDLE out = standardOutput != nullptr          ? standardOutput
                 : output == Output::Discarded ? sink.handle
                                               : ::GetStdHandle(STD_OUTPUT_HANDLE);
    HANDLE err = output == Output::Discarded ? sink.handle : ::GetStdHandle(STD_ERROR_HANDLE);
    std::vector<HANDLE> inherited;
    for (HANDLE handle : {nul.handle, out, err}) {
        if (handle == nullptr || handle == INVALID_HANDLE_VALUE) continue;
        bool seen = false;
        for (HANDLE other : inherited) seen = seen || other == handle;
        if (seen) continue;
        ::SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
        inherited.push_back(handle);
    }

    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<unsigned char> storage(size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
    bool listed = ::InitializeProcThreadAttributeList(attributes, 1, 0, &size) &&
                  (inherited.empty() || ::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                                                    inherited.data(),
                                                                    inherited.size() * sizeof(HANDLE), nullptr,
                                                                    nullptr));
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = nul.handle;
    startup.StartupInfo.hStdOutput = out;
    startup.StartupInfo.hStdError = err;
    startup.lpAttributeList = listed ? attributes : nullptr;

    PROCESS_INFORMATION info{};
    std::wstring line = command.line;
    // Without a console of its own (started by an editor or an agent), a console program such as
    // cmd.exe would open a window; its output goes through the handles above all the same.
    const DWORD noWindow = ::GetConsoleWindow() == nullptr ? CREATE_NO_WINDOW : 0;
    BOOL started = ::CreateProcessW(command.application.c_str(), line.data(), nullptr, nullptr, TRUE,
                                    CREATE_UNICODE_ENVIRONMENT | noWindow |
                                        (listed ? EXTENDED_STARTUPINFO_PRESENT : 0),
                                    nullptr, nullptr, &startup.StartupInfo, &info);
    DWORD code = started ? 0 : ::GetLastError();
    if (listed) ::DeleteProcThreadAttributeList(attributes);
    if (!started) throw Error("exec: " + program + ": " + systemMessage(code));
    ::CloseHandle(info.hThread);
    return info;
}

}  // namespace

bool startDetached(const std::string& program, const std::vector<std::string>& args) noexcept {
    try {
        PROCESS_INFORMATION info = spawn(program, args);
        ::CloseHandle(info.hProcess);
        return true;
    } catch (...) {
        // The printed URL stays the user's way in; nothing to report.
        return false;
    }
}

void runAndWait(const std::string& program, const std::vector<std::string>& args) {
    runAndWait(program, args, Output::Shown);
}

namespace {

// Waits for the process and throws the reason when it failed.
void waitFor(PROCESS_INFORMATION info) {
    OwnedHandle process{info.hProcess};
    if (::WaitForSingleObject(process.handle, INFINITE) != WAIT_OBJECT_0) {
        throw Error("wait: " + systemMessage(::GetLastError()));
    }
    DWORD status = 0;
    if (!::GetExitCodeProcess(process.handle, &status)) throw Error("wait: " + systemMessage(::GetLastError()));
    if (status != 0) throw Error("exit status " + std::to_string(status));
}

}  // namespace

void runAndWait(const std::string& program, const std::vector<std::string>& args, Output output) {
    waitFor(spawn(program, args, output));
}

std::string runAndRead(const std::string& program, const std::vector<std::string>& args) {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    OwnedHandle reader;
    OwnedHandle writer;
    if (!::CreatePipe(&reader.handle, &writer.handle, &inheritable, 0)) {
        throw Error("pipe: " + systemMessage(::GetLastError()));
    }
    ::SetHandleInformation(reader.handle, HANDLE_FLAG_INHERIT, 0);
    PROCESS_INFORMATION info = spawn(program, args, Output::Discarded, writer.handle);
    // The child holds its own copy: the pipe ends when the child (and what it started) ends.
    ::CloseHandle(writer.handle);
    writer.handle = nullptr;
    std::string output;
    char buffer[4096];
    DWORD got = 0;
    while (::ReadFile(reader.handle, buffer, sizeof buffer, &got, nullptr) && got > 0) output.append(buffer, got);
    waitFor(info);
    return output;
}

std::string findOnSearchPath(const std::string& name) {
    const auto found = findProgram(wideFromUtf8(name));
    return found ? utf8FromWide(*found) : std::string();
}

std::string npmGlobalCommand(const std::string& prefix, const std::string& name) {
    return prefix + "\\" + name + ".cmd";
}

std::vector<std::string> urlOpenerCommand(const std::string& url) {
    // From the system directory, as cmd.exe is: a folder on PATH that others can write to must
    // not supply a program of that name.
    wchar_t system[MAX_PATH + 1];
    UINT length = ::GetSystemDirectoryW(system, MAX_PATH + 1);
    if (length == 0 || length > MAX_PATH) return {};
    return {utf8FromWide(std::wstring_view(system, length)) + "\\rundll32.exe", "url.dll,FileProtocolHandler", url};
}

bool openUrl(const std::string& url) noexcept {
    try {
        const std::vector<std::string> command = urlOpenerCommand(url);
        if (command.empty()) return false;
        const std::wstring application = wideFromUtf8(command.front());
        std::wstring line;
        for (const auto& part : command) {
            if (!line.empty()) line += L' ';
            appendQuotedArgument(line, wideFromUtf8(part));
        }
        // Holding none of this program's handles: whoever reads its output through a pipe sees
        // the end when it ends, not when the hand-off to the browser does. Without standard
        // handles of its own, a child is handed this program's (wine passes them on even to a
        // child that inherits nothing, and on to the programs it starts in turn).
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = nullptr;
        startup.hStdOutput = nullptr;
        startup.hStdError = nullptr;
        PROCESS_INFORMATION info{};
        if (::CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT,
                             nullptr, nullptr, &startup, &info)) {
            ::CloseHandle(info.hThread);
            ::CloseHandle(info.hProcess);
            return true;
        }
        return false;
    } catch (...) {
        // The printed URL stays the user's way in.
        return false;
    }
}

}  // namespace brackle::platform

namespace brackle::platform {

namespace {

std::wstring ownExecutable() {
    std::wstring path(MAX_PATH, L'\0');
    while (true) {
        DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return {};
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

std::wstring tempDirectoryOfSystem() {
    wchar_t buffer[MAX_PATH + 2];
    DWORD length = ::GetTempPathW(MAX_PATH + 2, buffer);
    if (length == 0 || length > MAX_PATH + 1) return {};
    return std::wstring(buffer, length);
}

std::vector<std::wstring> parkingPlacesOf(const std::wstring& executable) {
    std::vector<std::wstring> places;
    for (const auto& place : parkingPlaces(utf8FromWide(executable), utf8FromWide(tempDirectoryOfSystem()))) {
        places.push_back(wideFromUtf8(place));
    }
    return places;
}

// While an upgrade runs, Ctrl+C and Ctrl+Break reach npm, which ends; this process stays to put
// things back and to say what happened. Closing the console ends it all the same, which leaves
// the command working: a copy of the executable is in its place throughout.
BOOL WINAPI ignoreInterrupt(DWORD event) { return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT; }

// Replacements of one user's executable wait for each other: npm installs one at a time.
constexpr DWORD kLockWaitMs = 10 * 60 * 1000;

}  // namespace

ExecutableReplacement::ExecutableReplacement() noexcept {
    try {
        replace();
    } catch (...) {
        // Nothing moved: npm may then fail to write over the running file, and says so.
    }
}

void ExecutableReplacement::replace() {
    const std::wstring executable = ownExecutable();
    if (executable.empty()) return;
    HANDLE mutex = ::CreateMutexW(nullptr, FALSE, L"Local\\brackle-executable-replacement");
    if (mutex != nullptr) {
        DWORD waited = ::WaitForSingleObject(mutex, kLockWaitMs);
        // An abandoned lock is held all the same: its holder ended.
        if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) {
            lock_ = mutex;
        } else {
            ::CloseHandle(mutex);
        }
    }
    ::SetConsoleCtrlHandler(ignoreInterrupt, TRUE);
    // The copy is made first and takes the executable's place right after it moves: the command
    // is missing for the moment between two renames only, never while npm runs.
    const std::wstring copy = executable + L".upgrade-copy";
    const bool copied = ::CopyFileW(executable.c_str(), copy.c_str(), FALSE) != 0;
    for (const auto& place : parkingPlacesOf(executable)) {
        // A place still taken by an older executable that has ended is freed first.
        ::DeleteFileW(place.c_str());
        if (!::MoveFileExW(executable.c_str(), place.c_str(), MOVEFILE_WRITE_THROUGH)) continue;
        if (copied && !::MoveFileExW(copy.c_str(), executable.c_str(), MOVEFILE_WRITE_THROUGH)) {
            ::MoveFileExW(place.c_str(), executable.c_str(), MOVEFILE_WRITE_THROUGH);
            break;
        }
        original_ = utf8FromWide(executable);
        movedTo_ = utf8FromWide(place);
        return;
    }
    ::DeleteFileW(copy.c_str());
}

ExecutableReplacement::~ExecutableReplacement() {
    if (!movedTo_.empty()) {
        // Whatever the installer reported: without an executable in its place, the old one comes
        // back, so that the command never goes missing. The move fails, harmlessly, when one is there.
        ::MoveFileExW(wideFromUtf8(movedTo_).c_str(), wideFromUtf8(original_).c_str(), MOVEFILE_WRITE_THROUGH);
    }
    ::SetConsoleCtrlHandler(ignoreInterrupt, FALSE);
    if (lock_ != nullptr) {
        ::ReleaseMutex(static_cast<HANDLE>(lock_));
        ::CloseHandle(static_cast<HANDLE>(lock_));
    }
}

void removeReplacedExecutables() noexcept {
    try {
        for (const auto& place : parkingPlacesOf(ownExecutable())) ::DeleteFileW(place.c_str());
    } catch (...) {
        // A path that does not convert has nothing parked under it.
    }
}

}  // namespace brackle::platform
