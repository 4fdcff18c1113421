/*
 * Turns the words after a command name into one JSON object keyed by property name, steered by the
 * tool's input schema. parseArgs takes each flag with its value, swaps a companion file flag for
 * the file's text, has coerce convert that text to the property's type, and stores the result. It
 * does not check for absent required properties: missingRequired does that on the finished object,
 * and missingRequiredError words the refusal from its list.
 */
#include "flags/args.h"

#include <algorithm>
#include <iterator>

#include "core/terminal_text.h"
#include "core/text.h"
#include "flags/coerce.h"
#include "platform/files.h"

namespace brackle {

namespace {

using nlohmann::json;

constexpr std::string_view kFileSuffix = "_file";

// Points into the tool's own schema, so the result must not outlive t. Null means either no
// property map or no such name; hasProperties tells the two apart.
const PropSchema* findProperty(const Tool& t, std::string_view name) {
    const auto& properties = t.inputSchema.properties;
    if (!properties) return nullptr;
    auto it = properties->find(std::string(name));
    return it == properties->end() ? nullptr : &it->second;
}

bool hasProperties(const Tool& t) { return t.inputSchema.properties && !t.inputSchema.properties->empty(); }

// A single dash does not count, so "-5" and "-" can follow a flag as values. A value that itself
// starts with "--" has to be joined with an equals sign.
bool isFlag(std::string_view arg) { return arg.size() >= 2 && startsWith(arg, "--"); }

bool isType(const PropSchema* prop, std::string_view type) { return prop != nullptr && prop->type == type; }

// Stores a flag's value; an array flag given again appends, and a null adds no element.
void store(json& arguments, const std::string& key, json value, const PropSchema* prop) {
    auto existing = arguments.find(key);
    // Outside arrays the last flag wins. The first array value is kept as it came, so a lone null
    // stays null.
    if (existing == arguments.end() || !isType(prop, "array")) {
        arguments[key] = std::move(value);
        return;
    }
    // A stored null becomes an empty array here: null then [1] gives [1], and [1] then null stays
    // [1].
    json merged = existing->is_array() ? std::move(*existing) : json::array();
    if (value.is_array()) {
        for (auto& element : value) merged.push_back(std::move(element));
    }
    *existing = std::move(merged);
}

}  // namespace

ToolArguments parseArgs(Context& ctx, const Tool& t, const std::vector<std::string>& args) {
    json arguments = json::object();
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (!isFlag(arg)) {
            throw Error("unexpected argument " + quote(arg) +
                        " \u2014 every value must follow a flag, e.g. " + flagName("example") + " <value>");
        }
        std::string flag;
        std::string value;
        // Only the first equals sign splits, so "--q=a=b" gives the value "a=b" and "--q=" gives
        // an empty one.
        if (auto equals = arg.find('='); equals != std::string::npos) {
            flag = arg.substr(0, equals);
            value = arg.substr(equals + 1);
        } else {
            flag = arg;
            // With no value to take, only a boolean property is accepted, as true.
            if (i + 1 == args.size() || isFlag(args[i + 1])) {
                std::string key = argName(flag);
                if (!isType(findProperty(t, key), "boolean")) throw Error("flag " + flag + " needs a value");
                arguments[key] = true;
                continue;
            }
            // Advancing i consumes the value, so the loop does not meet it again as a stray word.
            value = args[++i];
        }
        std::string key = argName(flag);
        if (auto target = jsonFileFlagTarget(t, key)) {
            value = readJsonFlagFile(ctx, *target, value);
            // From here the file's text is treated like an inline value, so both forms append to
            // the same array. The variable flag keeps the user's spelling for messages.
            key = std::move(*target);
        }
        const PropSchema* prop = findProperty(t, key);
        // A tool that declares no properties accepts any flag name.
        if (prop == nullptr && hasProperties(t)) {
            const std::string command = commandName(t.name);
            throw Error("unknown flag " + flag + " for " + command + " \u2014 see `brackle help " + command + "`");
        }
        store(arguments, key, coerce(t, key, value), prop);
    }
    return arguments;
}

std::optional<std::string> jsonFileFlagTarget(const Tool& t, std::string_view name) {
    // A declared property wins over the companion reading. With an array property "steps",
    // "steps_file" yields "steps", unless the schema also lists "steps_file" itself.
    if (findProperty(t, name) != nullptr) return std::nullopt;
    if (name.size() < kFileSuffix.size() || !endsWith(name, kFileSuffix)) return std::nullopt;
    std::string base(name.substr(0, name.size() - kFileSuffix.size()));
    const PropSchema* prop = findProperty(t, base);
    if (isType(prop, "array") || isType(prop, "object")) return base;
    return std::nullopt;
}

std::string readJsonFlagFile(Context& ctx, std::string_view target, const std::string& path) {
    const std::string flag = flagName(target) + "-file";
    if (path == "-") {
        // Reads to the end of the input, so when it is piped, the first flag given "-" takes all
        // of it.
        std::string text((std::istreambuf_iterator<char>(ctx.io.in)), std::istreambuf_iterator<char>());
        if (ctx.io.in.bad()) {
            throw wrapError(flag + " -: cannot read stdin: ", Error("the input stream failed"));
        }
        return text;
    }
    try {
        // The user names this file for this one read, so a pipe (a shell's process substitution) is
        // as good as a regular file.
        return platform::readFile(path, platform::kMaxFileBytes, platform::FileKinds::Any);
    } catch (const Error& e) {
        throw wrapError(flag + ": ", e);
    }
}

std::vector<std::string> missingRequired(const Tool& t, const ToolArguments& arguments) {
    std::vector<std::string> missing;
    if (!t.inputSchema.required) return missing;
    for (const auto& name : *t.inputSchema.required) {
        auto it = arguments.find(name);
        // Null, false, 0 and an empty array count as present; only text can be blank. The type
        // test must come first because get_ref throws on a value that is not a string.
        bool blank = it == arguments.end() || (it->is_string() && trimSpace(it->get_ref<const std::string&>()).empty());
        if (blank) missing.push_back(name);
    }
    // unique drops only neighbouring repeats, so the sort has to precede it.
    std::sort(missing.begin(), missing.end());
    // A schema that lists a name twice still names its flag once.
    missing.erase(std::unique(missing.begin(), missing.end()), missing.end());
    return missing;
}

Error missingRequiredError(const Tool& t, const std::vector<std::string>& missing) {
    std::string flags;
    for (const auto& name : missing) {
        if (!flags.empty()) flags += ' ';
        // Required names come from the server: each stays on this line.
        flags += terminalSafe(flagName(name), LineBreaks::Escape);
    }
    std::string message = commandName(t.name) + " is missing required flag(s): " + flags;
    if (t.name == "promote") {
        message +=
            "\n\nThe pins come from the staging release receipt:\n"
            "  brackle get-release-status --zarn-id <staging>\n"
            "then pass latest_attempt.id as --source-deployment-id and\n"
            "latest_attempt.artifact_sha256 as --source-artifact-sha256.\n"
            "A human must approve the exact Preview before this command is run.";
    }
    return Error(std::move(message));
}

}  // namespace brackle
