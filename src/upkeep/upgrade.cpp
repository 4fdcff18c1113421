#include "upkeep/upgrade.h"

#include "core/error.h"
#include "core/terminal_text.h"
#include "platform/files.h"
#include "platform/process.h"

namespace brackle {

namespace {

constexpr std::string_view kInstallCommand = "npm i -g @direriroz/uvo@latest";

// Warns when the `brackle` that PATH finds first is not the one in npm's global prefix (pnpm,
// yarn, npx or a project's node_modules put it there): npm's install leaves that command as it was.
void warnIfAnotherCommandRuns(Context& ctx) {
    std::string prefix;
    try {
        prefix = platform::runAndRead("npm", {"prefix", "-g"});
    } catch (const Error&) {
        return;  // the install succeeded; there is only nothing to compare with
    }
    while (!prefix.empty() && (prefix.back() == '\n' || prefix.back() == '\r' || prefix.back() == ' ')) {
        prefix.pop_back();
    }
    const std::string found = platform::findOnSearchPath("brackle");
    const std::string installed = platform::npmGlobalCommand(prefix, "brackle");
    const std::string stamp = platform::fileStamp(installed);
    if (prefix.empty() || found.empty() || stamp.empty() || platform::fileStamp(found) == stamp) return;
    ctx.io.err << "warning: npm installed " << terminalSafe(installed) << ", but the brackle that runs first on PATH is "
               << terminalSafe(found) << ", which stays as it was \u2014 update it the way it was installed\n";
}

}  // namespace

void upgrade(Context& ctx) {
    // The sandbox image owns the client; an npm install there would be lost or break the image.
    if (mountedKeyPresent(ctx.mountedKeyPath)) {
        throw Error("this CLI is baked into the Agent Vell image and cannot update itself \u2014 "
                    "rebuild the image to advance it");
    }
    ctx.io.err << "running: " << kInstallCommand << '\n';
    // npm writes straight to the same descriptors; flush first so our lines come before its own.
    ctx.io.out.flush();
    ctx.io.err.flush();
    try {
        // npm writes the new executable where this one runs from; where the system forbids that
        // while it runs, this one steps aside for the install (and comes back if none arrives).
        platform::ExecutableReplacement replacement;
        if (ctx.trace) {
            // The npm that the search path gives, as the system will pick it, so that a stray npm
            // (another Node.js, a version manager's shim) shows.
            const std::string npm = platform::findOnSearchPath("npm");
            ctx.trace.line("upgrade: running " + (npm.empty() ? std::string("npm (not found on the search path)") : npm) +
                           std::string(kInstallCommand.substr(3)));
        }
        platform::runAndWait("npm", {"i", "-g", "@direriroz/uvo@latest"});
        if (ctx.trace) ctx.trace.line("upgrade: npm exit status 0");
    } catch (const Error& reason) {
        if (ctx.trace) ctx.trace.line("upgrade: npm failed: " + reason.message());
        throw wrapError("npm install failed (", reason,
                        std::string(") \u2014 install it yourself with: ") + std::string(kInstallCommand));
    }
    warnIfAnotherCommandRuns(ctx);
}

}  // namespace brackle
