#pragma once
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace brackle {

// A snapshot of environment variables; the program's own is taken once at start, tests build theirs.
class Environment {
public:
    Environment() = default;
    // An environment holding exactly these variables.
    explicit Environment(std::map<std::string, std::string, std::less<>> variables);
    // The process's environment as it is now.
    static Environment fromProcess();

    // The raw value of a variable, or nothing when it is unset.
    std::optional<std::string> get(std::string_view name) const;
    // Sets or replaces one variable (tests build environments this way).
    void set(std::string name, std::string value);
    // Removes one variable.
    void unset(std::string_view name);

private:
    std::map<std::string, std::string, std::less<>> variables_;
};

}  // namespace brackle
