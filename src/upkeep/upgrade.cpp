#include "upkeep/upgrade.h"

#include "core/error.h"
#include "platform/files.h"
#include "platform/process.h"

namespace brackle {

namespace {

constexpr std::string_view kInstallCommand = "npm i -g @direriroz/uvo@latest";

// Whether the file at path begins as a script does ("#!"); false when it cannot be read.
bool isScript(const std::string& path) {
    try {
        platform::FileReader reader(path);
        char head[2] = {};
        return reader.read(head, sizeof head) == sizeof head && head[0] == '#' && head[1] == '!';
    } catch (const Error&) {
        return false;
    }
}

// When npm ran no install script (npm 12 runs none unless allowed), what it left where this
// executable ran from is the Node.js launcher, and npm's launchers of the command start it
// through node. One quiet run of it puts the new executable in its place and the launchers back
// into the form that starts it directly, before this process ends: the command prompt goes on
// reading the batch launcher that started it, which must then be the one it began with.
void makeInstallNative(const std::string& executable) {
    if (executable.empty() || !isScript(executable)) return;
    try {
        platform::runAndWait("node", {executable, "--version"}, platform::Output::Discarded);
    } catch (const Error&) {
        // The launcher works as it is, only slower; its next run tries again.
    }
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
        if (ctx.trace) ctx.trace.line("upgrade: running " + std::string(kInstallCommand));
        platform::runAndWait("npm", {"i", "-g", "@direriroz/uvo@latest"});
        if (ctx.trace) ctx.trace.line("upgrade: npm exit status 0");
        makeInstallNative(replacement.executable());
    } catch (const Error& reason) {
        if (ctx.trace) ctx.trace.line("upgrade: npm failed: " + reason.message());
        throw wrapError("npm install failed (", reason,
                        std::string(") \u2014 install it yourself with: ") + std::string(kInstallCommand));
    }
}

}  // namespace brackle
