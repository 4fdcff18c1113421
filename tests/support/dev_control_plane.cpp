/*
 * Publishes a tool catalogue and answers tool calls with documents computed from the arguments
 * alone, keeping no state between calls. serveDevTools pairs a catalogue with the handler that
 * knows its names. Calls to the hand-written tools go through devToolResult, which picks a builder
 * by name and wraps its JSON as text; generated tools get an echo instead. No clock or random
 * source is involved, so equal arguments give equal answers that tests can compare. ordered_json
 * keeps the keys in the order they are written here.
 */
#include "support/dev_control_plane.h"

#include <cstdint>
#include <cstdio>

namespace brackle::testing {

namespace {

using ordered = nlohmann::ordered_json;

ordered property(const char* type, const char* description) {
    return ordered{{"type", type}, {"description", description}};
}

ordered tool(const char* name, const char* description, ordered properties, ordered required) {
    ordered schema{{"type", "object"}, {"properties", std::move(properties)}};
    // A tool without mandatory parameters, such as list_zarns, gets no required key at all instead
    // of an empty list.
    if (!required.empty()) schema["required"] = std::move(required);
    return ordered{{"name", name}, {"description", description}, {"inputSchema", std::move(schema)}};
}

// Stable hexadecimal digits derived from text, so the same Zarn always shows the same receipt.
std::string digest(const std::string& text, std::size_t digits) {
    // Each round hashes the text followed by the length so far, carries the state on and adds 16
    // digits. Twelve digits take one round, cut short; 64 take four, with the suffixes 0, 16, 32
    // and 48. The requested length does not enter the hash, so a short digest of a text is a
    // prefix of a longer one.
    std::string out;
    std::uint64_t state = 0xcbf29ce484222325ULL;
    while (out.size() < digits) {
        for (unsigned char c : text + std::to_string(out.size())) {
            state = (state ^ c) * 0x100000001b3ULL;
        }
        // Room for 16 digits and the terminating null. The zero padding makes every round add
        // exactly 16 characters.
        char buffer[17];
        std::snprintf(buffer, sizeof buffer, "%016llx", static_cast<unsigned long long>(state));
        out += buffer;
    }
    return out.substr(0, digits);
}

// A missing key and a value that is not a string are treated alike: both give the fallback, so a
// number under zarn_id reads as an empty string.
std::string text(const nlohmann::json& arguments, const char* key, const std::string& fallback = "") {
    auto found = arguments.find(key);
    return found != arguments.end() && found->is_string() ? found->get<std::string>() : fallback;
}

// Date and hour are fixed and only minutes and seconds move: 75 gives 12:01:15, and 3600 wraps
// back to 12:00:00. second must not be negative.
std::string timeAt(int second) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "2025-06-01T12:%02d:%02dZ", (second / 60) % 60, second % 60);
    return buffer;
}

// The id and the hash have the form promote demands of its pins, so a receipt can be fed straight
// into it. The /artifact suffix gives the hash an input of its own; without it the hash would
// begin with the same 12 digits as the id.
ordered releaseReceipt(const std::string& zarn) {
    // The name's ending decides the environment: foostg is staging, foo is production. The size
    // test must come first, because size() - 3 would wrap round for a shorter name and substr
    // would throw. A Zarn called just stg counts as production.
    return ordered{{"zarn_id", zarn},
                   {"environment", zarn.size() > 3 && zarn.substr(zarn.size() - 3) == "stg" ? "staging" : "production"},
                   {"latest_attempt",
                    {{"id", "dep_" + digest(zarn, 12)},
                     {"status", "succeeded"},
                     {"artifact_sha256", digest(zarn + "/artifact", 64)},
                     {"created_at", timeAt(7)}}},
                   {"preview_url", "https://" + zarn + ".mervane.app"}};
}

// The same three Zarns come back for every status, each labelled with the status asked for, or
// active when none is given.
ordered listZarns(const nlohmann::json& arguments) {
    std::string status = text(arguments, "status", "active");
    ordered zarns = ordered::array();
    for (const char* zarn : {"foostg", "foo", "barstg"}) {
        zarns.push_back({{"zarn_id", zarn}, {"status", status}, {"url", std::string("https://") + zarn + ".mervane.app"}});
    }
    return ordered{{"zarns", zarns}, {"count", zarns.size()}};
}

ordered browserCheck(const nlohmann::json& arguments) {
    std::string zarn = text(arguments, "zarn_id");
    ordered results = ordered::array();
    auto checks = arguments.find("checks");
    // Checks are echoed as they came and reported as passed. If checks is missing or not an array,
    // results stays empty and the answer is otherwise the same.
    if (checks != arguments.end() && checks->is_array()) {
        for (const auto& check : *checks) results.push_back({{"check", check}, {"passed", true}});
    }
    return ordered{{"zarn_id", zarn},
                   {"url", text(arguments, "url", "https://" + zarn + ".mervane.app")},
                   {"passed", true},
                   {"results", results}};
}

ordered promote(const nlohmann::json& arguments) {
    std::string deployment = text(arguments, "source_deployment_id");
    std::string sha = text(arguments, "source_artifact_sha256");
    // Searching backwards from position 0 can only match at the start, so this is a prefix test. A
    // missing id reads as empty and is refused here too.
    if (deployment.rfind("dep_", 0) != 0) {
        throw FakeRpcError{-32602, "source_deployment_id must name a deployment (dep_...) from the staging receipt"};
    }
    // digest writes lowercase digits, and uppercase ones are refused. Only the form of the pins is
    // tested; they are not looked up in a receipt.
    if (sha.size() != 64 || sha.find_first_not_of("0123456789abcdef") != std::string::npos) {
        throw FakeRpcError{-32602, "source_artifact_sha256 must be the 64 hex digits of the staging artifact"};
    }
    // The new deployment id is hashed from both pins, so repeating a promotion with the same pins
    // gives the same id.
    return ordered{{"zarn_id", text(arguments, "zarn_id")},
                   {"promoted", true},
                   {"deployment_id", "dep_" + digest(deployment + sha, 12)},
                   {"source_deployment_id", deployment},
                   {"artifact_sha256", sha}};
}

ordered queryLogs(const nlohmann::json& arguments) {
    // A limit that is missing or not a number becomes 5, and a fraction is cut: 2.7 asks for 2
    // lines.
    long long limit = arguments.contains("limit") && arguments["limit"].is_number() ? arguments["limit"].get<long long>() : 5;
    // The upper bound also keeps the times below in order: 200 lines without debug end at i = 298,
    // stamped 12:04:58, long before timeAt wraps.
    if (limit < 0 || limit > 200) throw FakeRpcError{-32602, "limit must be between 0 and 200"};
    bool debug = arguments.value("include_debug", false);
    ordered entries = ordered::array();
    const char* lines[] = {"GET /healthz 200 2ms", "GET / 200 41ms", "POST /api/orders 201 87ms", "worker: queue drained"};
    // i counts seconds, not entries, so skipped debug lines leave gaps in the times. A limit of 5
    // without debug takes i = 0, 1, 3, 4 and 6. With debug it takes 0 to 4, and the debug line at
    // 2 counts towards the limit.
    for (long long i = 0; static_cast<long long>(entries.size()) < limit; ++i) {
        bool debugLine = i % 3 == 2;
        if (debugLine && !debug) continue;
        entries.push_back({{"time", timeAt(static_cast<int>(i))},
                           {"level", debugLine ? "debug" : "info"},
                           {"message", debugLine ? "cache hit ratio 0.97" : lines[i % 4]}});
    }
    return ordered{{"zarn_id", text(arguments, "zarn_id")},
                   {"query", text(arguments, "query")},
                   {"include_debug", debug},
                   {"entries", entries}};
}

ordered setEnvVars(const nlohmann::json& arguments) {
    ordered names = ordered::array();
    if (auto vars = arguments.find("vars"); vars != arguments.end() && vars->is_object()) {
        // Only the names are reported, not the values. nlohmann::json keeps object keys sorted, so
        // vars sent as B, A come back as A, B.
        for (const auto& item : vars->items()) names.push_back(item.key());
    }
    return ordered{{"zarn_id", text(arguments, "zarn_id")},
                   {"updated", names},
                   {"restarted", arguments.value("restart", false)}};
}

ordered scaleZarn(const nlohmann::json& arguments) {
    // The type of each default also sets the type of the answer: replicas is read as an int, so
    // 2.5 is reported as 2, while cpu keeps its fraction.
    return ordered{{"zarn_id", text(arguments, "zarn_id")},
                   {"replicas", arguments.value("replicas", 1)},
                   {"cpu", arguments.value("cpu", 0.5)},
                   {"state", "scaling"}};
}

// Must hold exactly 32 entries, the bound prose uses to pick one. With fewer it would read past
// the end, and any beyond 32 would never be picked.
const char* kSyllables[] = {"de", "ploy", "zar", "ar", "ti", "fact", "pre", "view", "re", "gion", "pli",
                            "ca", "ceipt", "lea", "se", "sta", "ging", "di", "gest", "traf", "fic", "roll", "out",
                            "health", "bud", "get", "win", "dow", "po", "li", "cy", "ver"};

// Filler prose of about length bytes, different for every seed and about as compressible as
// real descriptions (a fixed word list would shrink a thousandfold under gzip).
std::string prose(std::size_t seed, std::size_t length) {
    std::string out;
    std::uint64_t state = seed * 0x9E3779B97F4A7C15ULL + 1;
    auto next = [&state](std::uint64_t bound) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        // The multiplication wraps modulo 2^64, and the low bits of such a generator repeat in
        // short cycles, so the result is taken from the upper ones.
        return (state >> 33) % bound;
    };
    // Whole words of one to three syllables are added until length is reached, so the text runs
    // over a little: 190 gives 191 to 209 bytes, full stop included.
    while (out.size() < length) {
        if (!out.empty()) out += ' ';
        for (std::uint64_t s = 0, n = 1 + next(3); s < n; ++s) out += kSyllables[next(32)];
    }
    return out + ".";
}

}  // namespace

// Tool and parameter names must match those that devToolResult and its builders look up; nothing
// ties the two together but the spelling. In the nested braces, a list of pairs that each start
// with a string becomes a JSON object, while a plain list of strings such as {"zarn_id"} becomes
// an array.
std::string devCatalog() {
    ordered tools = ordered::array();
    tools.push_back(tool("list_zarns", "List the Zarns of the active organization with their status and public URL.",
                         {{"status", property("string", "Only Zarns in this state: active, paused or archived.")}},
                         ordered::array()));
    tools.push_back(tool("get_release_status",
                         "Show the release receipt of a Zarn: its latest deployment attempt, the artifact digest "
                         "and the preview URL. The receipt of a staging Zarn holds the pins that promote needs.",
                         {{"zarn_id", property("string", "The Zarn, e.g. foostg.")}}, {"zarn_id"}));
    tools.push_back(tool("browser_check",
                         "Open a page of a Zarn in a headless browser and run checks against it.",
                         {{"zarn_id", property("string", "The Zarn whose page is checked.")},
                          {"url", property("string", "The page to open; the Zarn's public URL by default.")},
                          {"checks", ordered{{"type", "array"},
                                             {"items", {{"type", "object"}}},
                                             {"description", "Checks to run, such as "
                                                             "{\"type\":\"contains_text\",\"text\":\"Welcome\"}."}}}},
                         {"zarn_id", "checks"}));
    tools.push_back(tool("promote",
                         "Promote the exact staging artifact that a human approved to production. The pins come "
                         "from the staging release receipt.",
                         {{"zarn_id", property("string", "The production Zarn.")},
                          {"source_deployment_id", property("string", "latest_attempt.id of the staging receipt.")},
                          {"source_artifact_sha256",
                           property("string", "latest_attempt.artifact_sha256 of the staging receipt.")},
                          {"note", property("string", "Why this release goes out.")}},
                         {"zarn_id", "source_deployment_id", "source_artifact_sha256"}));
    tools.push_back(tool("query_logs", "Read recent log lines of a Zarn, newest last.",
                         {{"zarn_id", property("string", "The Zarn.")},
                          {"query", property("string", "Only lines containing this text.")},
                          {"limit", property("integer", "At most this many lines (0-200, default 5).")},
                          {"include_debug", property("boolean", "Include debug lines.")}},
                         {"zarn_id"}));
    tools.push_back(tool("set_env_vars", "Set environment variables of a Zarn.",
                         {{"zarn_id", property("string", "The Zarn.")},
                          {"vars", property("object", "Names and values, e.g. {\"LOG_LEVEL\":\"debug\"}.")},
                          {"restart", property("boolean", "Restart the Zarn afterwards.")}},
                         {"zarn_id", "vars"}));
    tools.push_back(tool("scale_zarn", "Change the number of replicas and the CPU of each.",
                         {{"zarn_id", property("string", "The Zarn.")},
                          {"replicas", property("integer", "Number of replicas.")},
                          {"cpu", property("number", "CPU cores per replica, e.g. 0.5.")}},
                         {"zarn_id"}));
    // The empty object is spelled out because {} would make a JSON null, and the schema would then
    // say properties is null.
    tools.push_back(tool("list_oauth_connections", "List the OAuth connections of the organization.", ordered::object(),
                         ordered::array()));
    tools.push_back(tool("revoke_oauth_connection", "Revoke one OAuth connection.",
                         {{"connection_id", property("string", "The connection, from list-oauth-connections.")}},
                         {"connection_id"}));
    return ordered{{"tools", tools}}.dump();
}

std::string devToolResult(const std::string& name, const nlohmann::json& arguments) {
    // The builders depend on this check: value(), which several of them call, throws a type error
    // of its own on anything but an object.
    if (!arguments.is_object()) throw FakeRpcError{-32602, "arguments must be an object"};
    ordered document;
    if (name == "list_zarns") {
        document = listZarns(arguments);
    } else if (name == "get_release_status") {
        document = releaseReceipt(text(arguments, "zarn_id"));
    } else if (name == "browser_check") {
        document = browserCheck(arguments);
    } else if (name == "promote") {
        document = promote(arguments);
    } else if (name == "query_logs") {
        document = queryLogs(arguments);
    } else if (name == "set_env_vars") {
        document = setEnvVars(arguments);
    } else if (name == "scale_zarn") {
        document = scaleZarn(arguments);
    } else if (name == "list_oauth_connections") {
        // The braces nest to a list holding one connection object, whose scopes is again a list,
        // of one string.
        document = {{"connections", {{{"id", "oc_github"}, {"provider", "github"}, {"scopes", {"repo"}}}}}};
    } else if (name == "revoke_oauth_connection") {
        document = {{"id", text(arguments, "connection_id")}, {"revoked", true}};
    } else {
        throw FakeRpcError{-32602, "unknown tool: " + name};
    }
    return FakeMcpServer::textResult(document.dump());
}

std::string generatedCatalog(int count) {
    static const char* kTypes[] = {"string", "string", "integer", "number", "boolean", "array",
                                   "object", "string", "string", "integer", "boolean", "string"};
    // The list is put together as text, one serialized tool at a time, so only one tool's JSON
    // tree exists at once. A count of 0 or less gives an empty tools list.
    std::string out = R"({"tools":[)";
    for (int t = 1; t <= count; ++t) {
        char name[32];
        // Four digits are a minimum, not a limit: tool 10000 gets five, and the buffer has room
        // for any int.
        std::snprintf(name, sizeof name, "bench_tool_%04d", t);
        ordered properties = ordered::object();
        for (int p = 0; p < 12; ++p) {
            // p stays below 12, so no two parameters share a seed: tool 1 uses 12 to 23, tool 2
            // uses 24 to 35. The loop bound, the factor 12 and the length of kTypes must change
            // together.
            ordered schema{{"type", kTypes[p]}, {"description", prose(static_cast<std::size_t>(t * 12 + p), 190)}};
            if (std::string(kTypes[p]) == "array") schema["items"] = {{"type", "string"}};
            if (p == 0) schema["pattern"] = "^[a-z][a-z0-9-]{2,30}$";
            properties["param_" + std::to_string(p + 1)] = schema;
        }
        // The pointer into the temporary prose text stays valid because tool copies it into JSON
        // before this statement ends.
        ordered entry = tool(name, prose(static_cast<std::size_t>(t), 400).c_str(), properties, {"param_1", "param_2"});
        if (t > 1) out += ',';
        out += entry.dump();
    }
    return out + "]}";
}

std::string echoToolResult(const std::string& name, const nlohmann::json& arguments) {
    return FakeMcpServer::textResult(ordered{{"tool", name}, {"arguments", arguments}, {"ok", true}}.dump());
}

void serveDevTools(FakeMcpServer& mcp, const std::string& apiKey, int generatedTools) {
    mcp.setAcceptedTokens({apiKey});
    // Catalogue and handler have to be switched together, since devToolResult would refuse
    // bench_tool_0001 as unknown. Zero or a negative number selects the hand-written tools.
    if (generatedTools > 0) {
        mcp.setCatalog(generatedCatalog(generatedTools));
        mcp.setToolHandler(echoToolResult);
    } else {
        mcp.setCatalog(devCatalog());
        mcp.setToolHandler(devToolResult);
    }
}

}  // namespace brackle::testing
