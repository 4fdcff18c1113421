#include "upkeep/upgrade.h"

#include "core/error.h"
#include "platform/process.h"

namespace brackle {

namespace {

constexpr std::string_view kInstallCommand = "npm i -g @direriroz/uvo@latest";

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
        platform::runAndWait("npm", {"i", "-g", "@direriroz/uvo@latest"});
    } catch (const Error& reason) {
        throw wrapError("npm install failed (", reason,
                        std::string(") \u2014 install it yourself with: ") + std::string(kInstallCommand));
    }
}

}  // namespace brackle
