#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/catalog.h"
#include "settings/context.h"

namespace brackle::testing {

// A fresh directory under the system's temp directory, removed with its contents at destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    // path()/name.
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// A context over string streams, with a private home directory, session and cache paths under
// dir, and no Agent Vell key (the mounted key path points into dir, where no key exists).
struct TestRun {
    explicit TestRun(const TempDir& dir, std::string input = "");
    std::istringstream in;
    std::ostringstream out;
    std::ostringstream err;
    Context ctx;
};

// The message of the Error that action throws, or "(no error)" when it returns.
std::string messageOf(const std::function<void()>& action);

// The result of running the built executable.
struct ProcessResult {
    int status = -1;
    std::string out;
    std::string err;
    std::size_t peakMemoryBytes = 0;  // the most memory the process held at once; 0 where unknown
};

// Runs the built brackle with args, standard input, and an environment of the caller's PATH plus
// exactly the given variables (nothing else of the test's own environment leaks in); kills it after timeoutSeconds. A non-empty
// workingDirectory is the child's current directory.
// onOutput, when given, sees the standard output received so far each time more arrives.
ProcessResult runBrackle(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                         const std::string& input = "", int timeoutSeconds = 60,
                         const std::string& workingDirectory = "",
                         const std::function<void(const std::string&)>& onOutput = {});

// Runs any program the same way as runBrackle (exe is its path).
ProcessResult runProgram(const std::string& exe, const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& env, const std::string& input = "",
                         int timeoutSeconds = 60, const std::string& workingDirectory = "",
                         const std::function<void(const std::string&)>& onOutput = {});

// Runs a program as runProgram does, but ends it at once (SIGKILL, TerminateProcess: no chance to
// tidy up) when it has not ended within limit; a killed program's status is -1.
ProcessResult runProgramWithin(const std::string& exe, const std::vector<std::string>& args,
                               const std::map<std::string, std::string>& env, const std::string& input,
                               std::chrono::milliseconds limit, const std::string& workingDirectory = "",
                               const std::function<void(const std::string&)>& onOutput = {});

// Path of a probe program built from tests/probes/<name>.cpp.
std::string probeProgram(const std::string& name);

// The variables that name the home and the temporary directory on this system.
extern const char* const kHomeVariable;
extern const char* const kTempVariable;
// What separates the directories of PATH.
extern const char kPathListSeparator;

// path with every "/" turned into the system's separator, as the program writes paths it joins.
std::string native(std::string_view path);

// dir first, then this process's own PATH.
std::string searchPathWith(const std::string& dir);

// Sets or removes a variable of this process's own environment, which programs it starts inherit.
void setProcessVariable(const std::string& name, const std::string& value);
void unsetProcessVariable(const std::string& name);

// How a stand-in program is put on the search path.
enum class Launcher {
    Direct,         // a program of its own (a shell script on POSIX, a copy of the probe on Windows)
    CommandScript,  // as npm is installed on Windows, a .cmd file (a shell script on POSIX)
};

// Puts a program called name into the directory bin that runs probe with its own arguments.
void installProbeAs(const std::string& bin, const std::string& name, const std::string& probe, Launcher launcher);

// The permission bits of a file (for example 0600), or nothing where the system has none.
std::optional<unsigned> permissionBits(const std::string& path);

// Makes the C library read TZ again.
void reloadTimeZone();

// Sets this process's file-creation mask; does nothing where the system has none.
void useUmask(unsigned mask);

// Sets the permission bits of a file; does nothing where the system has none.
void setPermissionBits(const std::string& path, unsigned mode);

// True when only the current user may read or write the path: no bits for group and others on
// POSIX, an access-control list that admits the current user alone on Windows.
bool ownerOnly(const std::string& path);

// Where the system keeps its own copy of a program ("rundll32" is C:\Windows\System32\rundll32.exe),
// or nothing where programs are meant to be found on the search path.
std::optional<std::string> systemProgramPath(const std::string& name);

// Makes probe the browser that the built program starts for a URL, for runs with env (xdg-open
// first on the search path, its files under dir), and returns true; false where the program's
// opener cannot be stood in for (Windows starts rundll32 from the system directory), and the test
// must play the user who opens the printed URL.
bool installBrowser(const std::string& dir, const std::string& probe, std::map<std::string, std::string>& env);

// A fresh TCP socket for IPv4, closed at destruction.
class TcpSocket {
public:
    TcpSocket();
    ~TcpSocket();
    TcpSocket(const TcpSocket&) = delete;
    TcpSocket& operator=(const TcpSocket&) = delete;
    // The system's handle, as the platform layer takes it.
    std::intptr_t handle() const { return handle_; }

private:
    std::intptr_t handle_ = -1;
};

// A TCP socket listening on 127.0.0.1 at a port the system picks, which is stored in port.
std::intptr_t openLoopbackListener(int& port);

// A connection accepted on listener within limit, or -1 when none came.
std::intptr_t acceptWithin(std::intptr_t listener, std::chrono::milliseconds limit);

// Receives at most size bytes (waiting at most a second for them); the count, 0 at the end, -1 on error.
long receiveSome(std::intptr_t socket, char* buffer, std::size_t size);

// Sends all of bytes; false once the peer stops taking them.
bool sendAll(std::intptr_t socket, std::string_view bytes);

// Closes a socket that these functions opened.
void closeSocket(std::intptr_t socket);

// Whether the options on socket let another socket bind its port: SO_REUSEPORT on POSIX;
// SO_REUSEADDR, or no SO_EXCLUSIVEADDRUSE, on Windows.
bool portShareable(std::intptr_t socket);

// Whether a new socket, with every option this system offers for sharing a port, can bind
// 127.0.0.1:port.
bool canBindLoopbackPort(int port);

// A TCP connection to 127.0.0.1:port over which a test speaks HTTP by hand, byte by byte if it
// likes. Sends and receives wait at most a few seconds each.
class RawConnection {
public:
    // Connects; throws std::runtime_error when that fails.
    explicit RawConnection(int port);
    ~RawConnection();
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    // Sends all of bytes; false once the peer has closed or reset the connection (or it stalls).
    bool send(std::string_view bytes);
    // Tells the peer that nothing more will be sent, as a client does once its request is out.
    void finishSending();
    // What arrived before the peer closed the connection or timeout passed.
    struct Received {
        std::string bytes;
        bool closed = false;  // the peer closed or reset it
    };
    Received receive(std::chrono::milliseconds timeout);

private:
    std::intptr_t handle_ = -1;
};

// Makes a FIFO at path; false where the system has none.
bool makeFifo(const std::string& path);

// Ends at once (as a closed console or a kill does, with no chance to tidy up) the nearest
// process above this one whose program is called name (without ".exe"); false when none is found.
bool endAncestorNamed(const std::string& name);

// Makes a symbolic link at link to target; false where the system or the user may not.
bool makeSymlink(const std::string& target, const std::string& link);

// Whether the system shows the entry at path as a link (a POSIX symlink; on Windows a reparse
// point), as a program that refuses links must see it. Wine makes a Unix symlink for a Windows
// symbolic link and shows it as the file it names.
bool shownAsLink(const std::string& path);

// The system's message for a file that does not exist.
std::string missingFileMessage();

// The system's message for a file met where a directory was to be.
std::string notADirectoryMessage();

// The system's message for a symlink met where a file was to be opened without following one.
extern const char* const kSymlinkLoopMessage;

// Gives the file or link at path to another user (uid and gid 65534); false when this process may
// not (it is not root) or the system has no owners of that kind (Windows).
bool giveToAnotherUser(const std::string& path);

// Whether the tests run under wine, which lacks a few things of Windows that tests need.
bool underWine();

// Whether the file system keeps what ownerOnly looks at (wine, for one, keeps no access-control lists).
bool accessControlKept();

// A catalogue the size of a large platform's: 1,000 tools of 12 properties each.
Catalog largeCatalogue();

// Writes text to a file, creating parent directories.
void writeText(const std::string& path, const std::string& text);

// Reads a whole file.
std::string readText(const std::string& path);

}  // namespace brackle::testing
