/*
 * Derives the program's settings from an Environment and can trace where they came from. A setting
 * read from there has a primary name and an alias; environmentValue and settingSource try them in
 * the same order with the same blank test, so the name that is traced is the one whose value is in
 * force. The file paths are derived once by localPaths and then passed along, and the mounted
 * key's path travels as an optional that may hold nothing.
 */
#include "settings/settings.h"

#include <algorithm>
#include <initializer_list>
#include <ostream>
#include <tuple>

#include "core/ascii.h"
#include "core/error.h"
#include "core/terminal_text.h"
#include "core/text.h"
#include "core/url.h"
#include "platform/dirs.h"
#include "platform/files.h"

namespace brackle {

// A blank primary does not hide the alias: with primary set to "  " and alias to " x ", the result
// is "x".
std::string environmentValue(const Environment& env, std::string_view primary, std::string_view alias) {
    for (std::string_view name : {primary, alias}) {
        auto value = env.get(name);
        if (!value) continue;
        std::string_view trimmed = trimSpace(*value);
        if (!trimmed.empty()) return std::string(trimmed);
    }
    return {};
}

// The value is returned unchecked; requireProtectedMcpUrl is a separate step.
std::string mcpUrl(const Environment& env) {
    std::string url = environmentValue(env, "BRACKLE_MCP_URL", "MERVANE_MCP_URL");
    return url.empty() ? std::string(kDefaultMcpUrl) : url;
}

// Neither message repeats the URL, only the name of the setting to look at.
void requireProtectedMcpUrl(std::string_view url) {
    if (hasBlankOrControl(url)) {
        throw Error("the MCP endpoint URL holds a blank or a control character \u2014 check BRACKLE_MCP_URL");
    }
    if (!isProtectedUrl(url)) {
        throw Error("the MCP endpoint must be an https URL (plain http only for localhost) \u2014 check BRACKLE_MCP_URL");
    }
}

namespace {

// An override is taken as the whole path and wins over both fallbacks. Without a home directory,
// tempFile goes straight into the temporary directory, with no .mervane folder in between.
std::string localPath(const Environment& env, std::string_view primary, std::string_view alias,
                      std::string_view homeFile, std::string_view tempFile) {
    std::string override = environmentValue(env, primary, alias);
    if (!override.empty()) return override;
    if (auto home = platform::homeDirectory(env)) {
        return platform::joinPath({*home, ".mervane", homeFile});
    }
    return platform::joinPath({platform::tempDirectory(env), tempFile});
}

}  // namespace

std::string credentialsPath(const Environment& env) {
    return localPath(env, "BRACKLE_CREDENTIALS", "MERVANE_CREDENTIALS", "credentials", "mervane-credentials.json");
}

std::string cachePath(const Environment& env) {
    return localPath(env, "BRACKLE_CACHE", "MERVANE_CACHE", "tools.json", "mervane-tools.json");
}

LocalPaths localPaths(const Environment& env) { return {credentialsPath(env), cachePath(env)}; }

void warnOfPlantedFiles(const LocalPaths& paths, std::ostream& err) {
    for (const std::string* path : {&paths.credentials, &paths.cache}) {
        if (platform::plantedInSharedFolder(*path)) {
            err << "warning: " << *path << " is not used: another user could have written it \u2014 set HOME\n";
        }
    }
}

MountedKeyPath defaultMountedKeyPath() { return platform::fixedSystemPath(kMountedKeyPath); }

bool mountedKeyPresent(const MountedKeyPath& path) { return path && platform::pathExists(*path); }

bool insideAgentVell(const MountedKeyPath& mountedKeyPath) {
    if (!mountedKeyPath) return false;
    // The directory, not the key file: inside the sandbox it exists even when the key is missing.
    auto slash = mountedKeyPath->rfind('/');
    // For "/run/mervane-secrets/mcp-key" the last slash is at index 20, which leaves
    // "/run/mervane-secrets" to test. A path without a slash names no directory and counts as
    // outside.
    if (slash == std::string::npos) return false;
    return platform::isDirectory(mountedKeyPath->substr(0, slash));
}

namespace {

// A trace sink over a file the user named.
class FileTraceSink : public TraceSink {
public:
    explicit FileTraceSink(const std::string& path) : file_(path) {}
    void write(std::string_view line) override { file_.write(line); }

private:
    platform::AppendFile file_;
};

bool isAnyOf(std::string_view value, std::initializer_list<std::string_view> words) {
    for (std::string_view word : words) {
        if (equalIgnoringAsciiCase(value, word)) return true;
    }
    return false;
}

std::string describeSource(std::string_view source) {
    return source.empty() ? "default" : std::string(source);
}

}  // namespace

std::unique_ptr<TraceSink> openTraceSink(const Environment& env, TraceScope scope, std::ostream& err) {
    const std::string value = environmentValue(env, "BRACKLE_DEBUG", "MERVANE_DEBUG");
    // A number is a level, as users of other tools write 2, 3 or -1, never the name of a file:
    // any number but zero turns the trace on.
    const std::string_view digits = std::string_view(value).substr(!value.empty() && (value[0] == '+' || value[0] == '-'));
    // One leading sign is already cut off: "-1" leaves "1" and turns the trace on, while "+00"
    // leaves "00" and counts as zero. A lone "-" leaves no digits and "1.5" has a character that
    // is no digit, so both are taken as file names.
    const bool number = !digits.empty() && std::all_of(digits.begin(), digits.end(), isAsciiDigit);
    const bool zero = number && digits.find_first_not_of('0') == std::string_view::npos;
    // Zero has to be ruled out here, before the next test, which accepts any number.
    if (value.empty() || zero || isAnyOf(value, {"false", "no", "off"})) return nullptr;
    if (number || isAnyOf(value, {"true", "yes", "on"})) {
        // No warning is given: FileOnly commands must leave standard error alone, so a request for
        // it simply yields no trace.
        if (scope == TraceScope::FileOnly) return nullptr;
        return std::make_unique<StreamTraceSink>(err);
    }
    // The sink opens its file while it is constructed, so a failure arrives here as an Error. It
    // ends in a null sink, and the command goes on without a trace.
    try {
        return std::make_unique<FileTraceSink>(value);
    } catch (const Error& failure) {
        if (scope != TraceScope::FileOnly) {
            err << "warning: cannot write the debug trace to the file BRACKLE_DEBUG names: "
                << terminalSafe(failure.message(), LineBreaks::Escape) << '\n';
        }
        return nullptr;
    }
}

// The result is a view of primary or alias as passed in, not a copy, so it lives only as long as
// the caller's text; the callers here pass literals.
std::string_view settingSource(const Environment& env, std::string_view primary, std::string_view alias) {
    for (std::string_view name : {primary, alias}) {
        auto value = env.get(name);
        if (value && !trimSpace(*value).empty()) return name;
    }
    return {};
}

void traceSettings(const Trace& trace, const Environment& env, const LocalPaths& paths,
                   const MountedKeyPath& mountedKeyPath) {
    trace.line("settings: MCP endpoint " + traceUrl(mcpUrl(env)) + " (" +
               describeSource(settingSource(env, "BRACKLE_MCP_URL", "MERVANE_MCP_URL")) + ")");
    trace.line("settings: session file " + paths.credentials + " (" +
               describeSource(settingSource(env, "BRACKLE_CREDENTIALS", "MERVANE_CREDENTIALS")) + ")");
    trace.line("settings: cache file " + paths.cache + " (" +
               describeSource(settingSource(env, "BRACKLE_CACHE", "MERVANE_CACHE")) + ")");
    // For these two settings only the name of the variable is written, since the trace may end up
    // in a file or on a screen.
    for (auto [primary, alias, what] : {std::tuple{"BRACKLE_API_KEY", "MERVANE_API_KEY", "API key"},
                                        std::tuple{"BRACKLE_MCP_BEARER", "MERVANE_MCP_BEARER", "bearer token"}}) {
        const std::string_view source = settingSource(env, primary, alias);
        trace.line(std::string("settings: ") + what + (source.empty() ? " not set" : " set (" + std::string(source) + ")"));
    }
    if (!mountedKeyPath) {
        trace.line("settings: no mounted key on this system");
    } else {
        trace.line("settings: mounted key " + *mountedKeyPath + (mountedKeyPresent(mountedKeyPath) ? " present" : " absent"));
    }
}

}  // namespace brackle
