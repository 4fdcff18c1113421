#include <iostream>
#include <string>
#include <vector>

#include "cli/completion.h"
#include "cli/dispatch.h"
#include "core/error.h"
#include "core/terminal_text.h"
#include "core/text.h"
#include "platform/console.h"
#include "platform/memory.h"
#include "platform/process.h"

int main(int argc, char** argv) {
    brackle::platform::tuneAllocatorForShortRun();
    std::vector<std::string> args = brackle::platform::commandLineArguments(argc, argv);
    // Completion runs on every Tab and touches no file.
    if (args.empty() || args[0] != brackle::kCompleteWord) brackle::platform::removeReplacedExecutables();
    std::ios::sync_with_stdio(false);
    brackle::platform::StandardStreams streams;
    // A shell's Tab shows standard error beside the candidates: completion traces only to a file.
    const brackle::TraceScope traceScope =
        !args.empty() && args[0] == brackle::kCompleteWord ? brackle::TraceScope::FileOnly : brackle::TraceScope::AnyTarget;
    brackle::Context ctx(brackle::Io{std::cin, std::cout, std::cerr}, brackle::Environment::fromProcess(),
                         brackle::defaultMountedKeyPath(), traceScope);
    try {
        brackle::run(ctx, args);
    } catch (const brackle::Error& error) {
        std::cout.flush();
        // Most server text is made safe where it enters a message; this catches the rest.
        std::cerr << "error: " << brackle::terminalSafe(error.message()) << '\n';
        if (ctx.trace) ctx.trace.line("exit status 1");
        return 1;
    } catch (const std::exception& unexpected) {
        // Library failures that no layer translated still end as one error line.
        std::cout.flush();
        std::cerr << "error: " << brackle::terminalSafe(unexpected.what()) << '\n';
        if (ctx.trace) ctx.trace.line("exit status 1");
        return 1;
    }
    std::cout.flush();
    if (ctx.trace) ctx.trace.line("exit status 0");
    return 0;
}
