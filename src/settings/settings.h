#pragma once
#include <optional>
#include <string>
#include <string_view>

#include <iosfwd>
#include <memory>

#include "core/trace.h"
#include "platform/environment.h"

namespace brackle {

// The service's MCP endpoint when BRACKLE_MCP_URL and its alias are unset.
inline constexpr std::string_view kDefaultMcpUrl = "https://api.mervane.dev/v1/mcp";
// Where the Agent Vell mounts the sandbox's MCP key.
inline constexpr std::string_view kMountedKeyPath = "/run/mervane-secrets/mcp-key";

// The mounted key's path on this system, or nothing where the sandbox never runs and the path
// would name no fixed file.
using MountedKeyPath = std::optional<std::string>;

// kMountedKeyPath where it names one fixed file of the system; nothing on Windows, where it would
// be read on the working directory's drive.
MountedKeyPath defaultMountedKeyPath();

// True when the mounted key file exists (its metadata can be read); false without a path.
bool mountedKeyPresent(const MountedKeyPath& path);

// The trimmed value of primary, or else of alias; empty means "not set".
std::string environmentValue(const Environment& env, std::string_view primary, std::string_view alias);

// The MCP endpoint: BRACKLE_MCP_URL / MERVANE_MCP_URL, or the default endpoint.
std::string mcpUrl(const Environment& env);

// Throws unless url may carry credentials (https, or plain http to this machine) and holds no blank
// or control character. Every URL the program derives from the MCP endpoint is checked here, with
// messages that name the setting.
void requireProtectedMcpUrl(std::string_view url);

// Path of the session file: override, ~/.mervane/credentials, or the temp-dir fallback.
std::string credentialsPath(const Environment& env);

// Path of the catalogue cache: override, ~/.mervane/tools.json, or the temp-dir fallback.
std::string cachePath(const Environment& env);

// Where one run keeps its files, derived once from the environment when the run starts.
struct LocalPaths {
    std::string credentials;  // the session file
    std::string cache;        // the catalogue cache
};

// The credentials and cache paths for env, as credentialsPath and cachePath derive them.
LocalPaths localPaths(const Environment& env);

// Prints one warning line for each of paths that another user may have planted in the shared
// temporary folder (platform::plantedInSharedFolder); the stores take such a file for absent.
void warnOfPlantedFiles(const LocalPaths& paths, std::ostream& err);

// True when the directory holding the mounted key exists and is a directory; false without a path.
bool insideAgentVell(const MountedKeyPath& mountedKeyPath);

// Which commands may trace to standard error: all, or none (completion, whose standard error a
// shell may show beside the candidates), which then trace only to a file BRACKLE_DEBUG names.
enum class TraceScope { AnyTarget, FileOnly };

// The sink BRACKLE_DEBUG / MERVANE_DEBUG asks for: nothing when unset, blank, zero, "false", "no"
// or "off"; err for any other number, "true", "yes" or "on"; else the file the value names, appended to and
// created owner-only. A file that cannot be opened gives no trace and, unless scope is FileOnly,
// one warning on err.
std::unique_ptr<TraceSink> openTraceSink(const Environment& env, TraceScope scope, std::ostream& err);

// Which variable a setting came from: primary, alias, or "" when neither is set (blank counts
// as unset, as environmentValue reads it).
std::string_view settingSource(const Environment& env, std::string_view primary, std::string_view alias);

// Traces the settings in force and where each came from; never a value of a key or token.
void traceSettings(const Trace& trace, const Environment& env, const LocalPaths& paths,
                   const MountedKeyPath& mountedKeyPath);

}  // namespace brackle
