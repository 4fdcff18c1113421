#pragma once
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brackle::platform {

// Compares two variable names as the system does: <0, 0 or >0.
int compareVariableNames(std::string_view a, std::string_view b);

// Every variable of this process as a name and a UTF-8 value, in the system's order.
std::vector<std::pair<std::string, std::string>> processEnvironment();

}  // namespace brackle::platform

namespace brackle {

// Orders variable names as the system compares them (exactly on POSIX, regardless of case on Windows).
struct VariableNameLess {
    using is_transparent = void;
    // True when a sorts before b.
    bool operator()(std::string_view a, std::string_view b) const;
};

// A snapshot of environment variables; the program's own is taken once at start, tests build theirs.
class Environment {
public:
    Environment() = default;
    // An environment holding exactly these variables.
    explicit Environment(const std::map<std::string, std::string, std::less<>>& variables);
    // The process's environment as it is now, as UTF-8.
    static Environment fromProcess();

    // The raw value of a variable, or nothing when it is unset.
    std::optional<std::string> get(std::string_view name) const;
    // Sets or replaces one variable (tests build environments this way).
    void set(std::string name, std::string value);
    // Removes one variable.
    void unset(std::string_view name);

private:
    std::map<std::string, std::string, VariableNameLess> variables_;
};

}  // namespace brackle
