#include "flags/coerce.h"

#include <charconv>
#include <cmath>
#include <cstdint>

#include <fast_float/fast_float.h>

#include "core/ascii.h"
#include "core/terminal_text.h"
#include "core/text.h"
#include "json/utf8.h"

namespace brackle {

namespace {

using Json = nlohmann::json;

// Which JSON value a flag of an "object" or "array" property may hold besides null.
enum class JsonKind { Object, Array };

// A JSON text that is one value of the wanted kind or the literal null, or nothing.
std::optional<Json> parseJson(std::string_view text, JsonKind kind) {
    // The library refuses what the policy for text that is not UTF-8 accepts.
    std::optional<std::string> conforming = brackle::json::withPolicyApplied(text);
    if (conforming) text = *conforming;
    Json value = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) return std::nullopt;  // not JSON: the caller shows the diagnostic
    if (value.is_null()) return value;
    if (kind == JsonKind::Object ? value.is_object() : value.is_array()) return value;
    return std::nullopt;
}

// Parses as JSON, and once more after undoing backslash-escaped quotes.
std::optional<Json> parseRepaired(std::string_view raw, JsonKind kind) {
    if (auto value = parseJson(raw, kind)) return value;
    if (auto repaired = unescapeShellQuotes(raw)) return parseJson(*repaired, kind);
    return std::nullopt;
}

std::optional<bool> parseBool(std::string_view raw) {
    for (std::string_view yes : {"1", "t", "T", "TRUE", "true", "True"}) {
        if (raw == yes) return true;
    }
    for (std::string_view no : {"0", "f", "F", "FALSE", "false", "False"}) {
        if (raw == no) return false;
    }
    return std::nullopt;
}

// Base-10 digits with an optional sign, within 64 bits.
std::optional<std::int64_t> parseInteger(std::string_view raw) {
    std::string_view digits = raw;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    for (char c : digits) {
        if (!isAsciiDigit(c)) return std::nullopt;
    }
    // from_chars takes a minus sign but not a plus.
    std::string_view parsed = raw.front() == '+' ? digits : raw;
    std::int64_t value = 0;
    auto [end, code] = std::from_chars(parsed.data(), parsed.data() + parsed.size(), value);
    if (code != std::errc() || end != parsed.data() + parsed.size()) return std::nullopt;
    return value;
}

// The parts of a plain decimal number: [sign] digits [. digits] [e [sign] digits], with at least
// one digit in the mantissa. Hexadecimal, infinities and not-a-number are not plain decimals.
struct Decimal {
    bool negative = false;
    std::string_view integer;
    std::string_view fraction;
    long exponent = 0;
};

std::optional<Decimal> splitDecimal(std::string_view raw) {
    Decimal d;
    std::size_t pos = 0;
    auto digitsFrom = [&](std::size_t start) {
        std::size_t end = start;
        while (end < raw.size() && isAsciiDigit(raw[end])) ++end;
        return end;
    };
    if (pos < raw.size() && (raw[pos] == '+' || raw[pos] == '-')) d.negative = raw[pos++] == '-';
    std::size_t end = digitsFrom(pos);
    d.integer = raw.substr(pos, end - pos);
    pos = end;
    if (pos < raw.size() && raw[pos] == '.') {
        end = digitsFrom(++pos);
        d.fraction = raw.substr(pos, end - pos);
        pos = end;
    }
    if (d.integer.empty() && d.fraction.empty()) return std::nullopt;
    if (pos < raw.size() && (raw[pos] == 'e' || raw[pos] == 'E')) {
        ++pos;
        bool negativeExponent = false;
        if (pos < raw.size() && (raw[pos] == '+' || raw[pos] == '-')) negativeExponent = raw[pos++] == '-';
        end = digitsFrom(pos);
        if (end == pos) return std::nullopt;
        // Saturate: only the sign of a huge exponent matters once it is out of range.
        long exponent = 0;
        for (std::size_t i = pos; i < end; ++i) exponent = std::min(exponent * 10 + (raw[i] - '0'), 100000L);
        d.exponent = negativeExponent ? -exponent : exponent;
        pos = end;
    }
    if (pos != raw.size()) return std::nullopt;
    return d;
}

// Whether a decimal that did not fit a double was too large (rather than too close to zero).
bool overflows(const Decimal& d) {
    std::string_view digits = d.integer;
    while (!digits.empty() && digits.front() == '0') digits.remove_prefix(1);
    long magnitude = static_cast<long>(digits.size());
    if (digits.empty()) {
        std::size_t zeros = 0;
        while (zeros < d.fraction.size() && d.fraction[zeros] == '0') ++zeros;
        magnitude = -static_cast<long>(zeros);
    }
    return magnitude + d.exponent > 0;
}

std::optional<double> parseNumber(std::string_view raw) {
    auto decimal = splitDecimal(raw);
    if (!decimal) return std::nullopt;
    // The standard library's floating-point from_chars is missing from some systems' libraries
    // (macOS among them); this reader rounds the same, to the nearest double, everywhere.
    std::string_view parsed = raw.front() == '+' ? raw.substr(1) : raw;
    const char* last = parsed.data() + parsed.size();
    double value = 0;
    auto [end, code] = fast_float::from_chars(parsed.data(), last, value);
    if (end != last || (code != std::errc() && code != std::errc::result_out_of_range)) return std::nullopt;
    // Versions of the reader differ on a value beyond a double's range: older ones give the
    // infinity or zero it rounds to, newer ones also say result_out_of_range. A value too small
    // reads as zero; one too large cannot be sent at all.
    if (std::isinf(value)) return std::nullopt;
    if (code == std::errc::result_out_of_range) {
        if (overflows(*decimal)) return std::nullopt;
        return decimal->negative ? -0.0 : 0.0;
    }
    return value;
}

Error valueError(std::string_view name, std::string_view expects, std::string_view raw) {
    return Error(flagName(name) + " expects " + std::string(expects) + ", got " + quote(raw));
}

const PropSchema& propertyOf(const Tool& t, std::string_view name) {
    static const PropSchema kUnknown;
    const auto& properties = t.inputSchema.properties;
    if (!properties) return kUnknown;
    auto it = properties->find(std::string(name));
    return it == properties->end() ? kUnknown : it->second;
}

// Whether a refusal speaks of one value ("a number") or of an array's elements ("numbers").
enum class Wording { One, Many };

// The value of a number, integer or boolean flag; any other type keeps the text as a string.
Json scalarValue(std::string_view type, std::string_view name, std::string_view raw, Wording wording) {
    const bool one = wording == Wording::One;
    if (type == "number") {
        if (auto value = parseNumber(raw)) return *value;
        throw valueError(name, one ? "a number" : "numbers", raw);
    }
    if (type == "integer") {
        if (auto value = parseInteger(raw)) return *value;
        throw valueError(name, one ? "an integer" : "integers", raw);
    }
    if (type == "boolean") {
        if (auto value = parseBool(raw)) return *value;
        throw valueError(name, "true or false", raw);
    }
    return std::string(raw);
}

}  // namespace

nlohmann::json coerce(const Tool& t, std::string_view name, std::string_view raw) {
    const PropSchema& prop = propertyOf(t, name);
    const std::string& type = prop.type;
    if (type == "array") return coerceArray(prop, name, raw);
    if (type == "object") {
        if (auto value = parseRepaired(raw, JsonKind::Object)) return std::move(*value);
        throw jsonFlagError(name, raw, "object", kObjectExample);
    }
    return scalarValue(type, name, raw, Wording::One);
}

nlohmann::json coerceArray(const PropSchema& schema, std::string_view name, std::string_view raw) {
    if (auto value = parseRepaired(raw, JsonKind::Array)) return std::move(*value);
    if (schema.items) {
        const std::string& itemType = schema.items->type;
        if (itemType == "number" || itemType == "string" || itemType == "boolean" || itemType == "integer") {
            return Json::array({coerceScalar(itemType, name, raw)});
        }
    }
    throw jsonFlagError(name, raw, "array", kArrayExample);
}

nlohmann::json coerceScalar(std::string_view itemType, std::string_view name, std::string_view raw) {
    return scalarValue(itemType, name, raw, Wording::Many);
}

std::optional<std::string> unescapeShellQuotes(std::string_view raw) {
    if (raw.find("\\\"") == std::string_view::npos) return std::nullopt;
    return replaceAll(raw, "\\\"", "\"");
}

bool quotesStripped(std::string_view raw) {
    std::string_view text = trimSpace(raw);
    if (text.empty() || (text.front() != '[' && text.front() != '{')) return false;
    return text.find(':') != std::string_view::npos && text.find('"') == std::string_view::npos;
}

Error jsonFlagError(std::string_view name, std::string_view raw, std::string_view kind, std::string_view example) {
    const std::string flag = flagName(name);
    std::string message = flag + " expects a JSON " + std::string(kind) + ", got " + quote(raw);
    if (quotesStripped(raw)) {
        message +=
            "\n  the JSON's quotes are gone \u2014 your shell removed them, not this CLI."
            "\n  PowerShell re-quotes arguments to native commands and through 7.2 drops the"
            "\n  inner double quotes (7.3+ with $PSNativeCommandArgumentPassing='Standard' does not).";
    }
    message += "\n  example: " + flag + " '" + std::string(example) + "'";
    message += "\n  or read it from a file, which no shell rewrites:";
    message += "\n    " + flag + "-file value.json";
    message += "\n    " + flag + "-file -            (reads the JSON from stdin)";
    message += "\n  either flag repeats to append.";
    return Error(std::move(message));
}

}  // namespace brackle
