#include "settings/settings.h"

#include "core/error.h"
#include "core/text.h"
#include "core/url.h"
#include "platform/dirs.h"
#include "platform/files.h"

namespace brackle {

std::string environmentValue(const Environment& env, std::string_view primary, std::string_view alias) {
    for (std::string_view name : {primary, alias}) {
        auto value = env.get(name);
        if (!value) continue;
        std::string_view trimmed = trimSpace(*value);
        if (!trimmed.empty()) return std::string(trimmed);
    }
    return {};
}

std::string mcpUrl(const Environment& env) {
    std::string url = environmentValue(env, "BRACKLE_MCP_URL", "MERVANE_MCP_URL");
    return url.empty() ? std::string(kDefaultMcpUrl) : url;
}

void requireProtectedMcpUrl(std::string_view url) {
    if (hasBlankOrControl(url)) {
        throw Error("the MCP endpoint URL holds a blank or a control character \u2014 check BRACKLE_MCP_URL");
    }
    if (!isProtectedUrl(url)) {
        throw Error("the MCP endpoint must be an https URL (plain http only for localhost) \u2014 check BRACKLE_MCP_URL");
    }
}

namespace {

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
    if (slash == std::string::npos) return false;
    return platform::isDirectory(mountedKeyPath->substr(0, slash));
}

}  // namespace brackle
