#pragma once
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "catalog/catalog.h"
#include "core/context.h"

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

// The result of running the built executable.
struct ProcessResult {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs the built brackle with args, standard input, and an environment of the caller's PATH plus
// exactly the given variables (nothing else of the test's own environment leaks in); kills it after timeoutSeconds. A non-empty
// workingDirectory is the child's current directory.
ProcessResult runBrackle(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                         const std::string& input = "", int timeoutSeconds = 60,
                         const std::string& workingDirectory = "");

// Runs any program the same way as runBrackle (exe is its path).
ProcessResult runProgram(const std::string& exe, const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& env, const std::string& input = "",
                         int timeoutSeconds = 60, const std::string& workingDirectory = "");

// Path of a probe program built from tests/probes/<name>.cpp.
std::string probeProgram(const std::string& name);

// A catalogue the size of a large platform's: 1,000 tools of 12 properties each.
catalog largeCatalogue();

// Writes text to a file, creating parent directories.
void writeText(const std::string& path, const std::string& text);

// Reads a whole file.
std::string readText(const std::string& path);

}  // namespace brackle::testing
