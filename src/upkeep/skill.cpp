/*
 * Prints the skill document or writes it to .claude/skills/brackle/SKILL.md under a chosen base
 * directory. skillCommand looks at the first argument and passes the rest to install, which has
 * installBase check them before it creates anything. Refusals are thrown as Error, so a wrong
 * argument leaves the disk untouched.
 */
#include "upkeep/skill.h"

#include <string_view>

#include "core/error.h"
#include "core/terminal_text.h"
#include "core/text.h"
#include "platform/dirs.h"
#include "platform/files.h"
#include "upkeep/skill_document.h"

namespace brackle {

namespace {

// Coding agents read shared, non-secret skills, so the tree stays world-readable.
constexpr unsigned kSkillDirectoryMode = 0755;
constexpr unsigned kSkillFileMode = 0644;

// The directory the skills folder goes under: "." or, with --global, the home directory.
// Every argument is checked before anything is written.
std::string installBase(const Context& ctx, const std::vector<std::string>& flags) {
    // Without flags the base is the working directory. Repeating --global does no harm, as it sets
    // the same home directory again.
    std::string base = ".";
    for (const auto& flag : flags) {
        if (flag != "--global") throw Error("unknown flag " + quote(flag) + " for skill install");
        auto home = platform::homeDirectory(ctx.env);
        if (!home) throw Error(std::string("cannot resolve your home directory: ") + platform::kHomeUnsetReason);
        base = *home;
    }
    return base;
}

void install(Context& ctx, const std::vector<std::string>& flags) {
    const std::string base = installBase(ctx, flags);
    const std::string directory = platform::joinPath({base, ".claude", "skills", "brackle"});
    // The directory has to exist before the file can be written into it, and the path is printed
    // only after both steps succeed.
    platform::createDirectories(directory, kSkillDirectoryMode);
    const std::string path = platform::joinPath({directory, "SKILL.md"});
    platform::writeFileAtomic(path, skillDocument(), kSkillFileMode);
    ctx.io.out << "installed: " << path << '\n';
}

}  // namespace

void skillCommand(Context& ctx, const std::vector<std::string>& args) {
    if (args.empty()) {
        ctx.io.out << skillDocument();
        return;
    }
    const std::string& first = args.front();
    if (first != "install") {
        // Both branches refuse; they differ only in the message. `brackle skill --global` ends
        // here as an unknown flag, because --global counts only after install.
        if (startsWith(first, "-")) {
            throw Error("unknown flag " + quote(first) + " for skill \u2014 see `brackle help skill`");
        }
        throw Error("unknown subcommand " + quote(first) +
                    " \u2014 use `brackle skill` to print, `brackle skill install [--global]` to install");
    }
    // args is not empty at this point, so begin() + 1 is valid; for a bare `install` it equals
    // end() and gives an empty list of flags.
    install(ctx, std::vector<std::string>(args.begin() + 1, args.end()));
}

}  // namespace brackle
