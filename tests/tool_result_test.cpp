/*
 * Checks how the result of a tool call becomes printed output and an outcome. The text items of
 * "content" are joined and trimmed; if the joined text is JSON it is laid out with two blanks per
 * level, otherwise it is printed as text. When no usable text is left, the whole result is printed
 * instead. The outcome depends on "isError" alone and has no effect on what is printed.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "mcp/tool_result.h"

namespace brackle {
namespace {

// Drops the outcome; the last test calls printToolResult itself to check both.
std::string printed(const std::string& result) {
    std::ostringstream out;
    printToolResult(out, result);
    return out.str();
}

TEST(ToolResult, PrintsTheJoinedTextContent) {
    struct Case {
        std::string result;
        std::string output;
    };
    // An item needs a string "text" to count, but no "type"; images and null are passed over. Text
    // that is not complete JSON, such as "[1,", is printed unchanged. A byte that is not valid
    // UTF-8 comes out as U+FFFD, and of two "content" members the later one is used.
    const std::vector<Case> cases = {
        {R"({"content":[{"type":"text","text":"[1,[2,3],{}]"}]})", "[\n  1,\n  [\n    2,\n    3\n  ],\n  {}\n]\n"},
        // Halves of one document are joined before they are read.
        {R"({"content":[{"type":"text","text":"[\"a\","},{"type":"text","text":"{\"b\":1.50}]"}]})",
         "[\n  \"a\",\n  {\n    \"b\": 1.50\n  }\n]\n"},
        // Strings and numbers keep the server's spelling.
        {R"({"content":[{"text":"{\"s\":\"\\u00e9\\n\",\"n\":1E+3}"}]})", "{\n  \"s\": \"\\u00e9\\n\",\n  \"n\": 1E+3\n}\n"},
        {R"({"content":[{"type":"text","text":"  Deployment started.\n"}]})", "Deployment started.\n"},
        // Unicode white space is trimmed too; what is left is JSON.
        {R"({"content":[{"type":"text","text":"\u00a0\u3000{\"ok\":true}\u2028"}]})", "{\n  \"ok\": true\n}\n"},
        {R"({"content":[{"type":"image","data":"iVBOR"},{"type":"text","text":"done"},null]})", "done\n"},
        {R"({"content":[{"type":"text","text":"[1,"}]})", "[1,\n"},
        {"{\"content\":[{\"text\":\"caf\xFF\"}]}", "caf\xEF\xBF\xBD\n"},
        {R"({"content":[{"text":"a"}],"content":[{"text":"b"}],"isError":false})", "b\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(printed(c.result), c.output) << c.result;
    }
}

TEST(ToolResult, TextNestedTooDeeplyToLayOutIsPrintedAsItCame) {
    const auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    // The text is pasted in without JSON escaping, which works because brackets need none.
    const auto wrapped = [](const std::string& text) { return R"({"content":[{"type":"text","text":")" + text + "\"}]}"; };
    // 19 KB that would lay out as 190 MB.
    EXPECT_EQ(printed(wrapped(nested(9999))), nested(9999) + "\n");
    EXPECT_EQ(printed(wrapped(nested(129))), nested(129) + "\n");
    // 128 levels are the deepest that are laid out; 129, just above, come out as one line.
    const std::string laidOut = printed(wrapped(nested(128)));
    EXPECT_EQ(laidOut.substr(0, 6), "[\n  [\n");
    // The innermost array stands 127 levels in, at two blanks each, which makes 254. Being empty,
    // it stays on one line as [].
    EXPECT_NE(laidOut.find(std::string(254, ' ') + "[]\n"), std::string::npos);
}

TEST(ToolResult, FallsBackToTheWholeResult) {
    struct Case {
        std::string result;
        std::string output;
    };
    // The text can be unusable in several ways: only white space, no items, "content" that is not
    // an array, or "text" that is not a string. A later "content":null overrides the usable one
    // before it, yet both appear in the output. An empty result gives a bare newline, and one that
    // is not JSON is printed as it came.
    const std::vector<Case> cases = {
        {R"({"content":[{"type":"text","text":" \n\t "}]})",
         "{\n  \"content\": [\n    {\n      \"type\": \"text\",\n      \"text\": \" \\n\\t \"\n    }\n  ]\n}\n"},
        {R"({"content":[],"meta":1})", "{\n  \"content\": [],\n  \"meta\": 1\n}\n"},
        {R"({"content":"text"})", "{\n  \"content\": \"text\"\n}\n"},
        {R"({"content":[{"text":5}]})", "{\n  \"content\": [\n    {\n      \"text\": 5\n    }\n  ]\n}\n"},
        {R"({"content":[{"type":"image"}]})", "{\n  \"content\": [\n    {\n      \"type\": \"image\"\n    }\n  ]\n}\n"},
        {R"({"content":[{"text":"x"}],"content":null})", "{\n  \"content\": [\n    {\n      \"text\": \"x\"\n    }\n  ],\n  \"content\": null\n}\n"},
        {R"([{"text":"x"}])", "[\n  {\n    \"text\": \"x\"\n  }\n]\n"},
        {"", "\n"},
        {"null", "null\n"},
        {"not json {", "not json {\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(printed(c.result), c.output) << c.result;
    }
}

TEST(ToolResult, OnlyALiteralTrueIsErrorReportsAFailedRunAndNoneChangesTheOutput) {
    struct Case {
        std::string result;
        ToolOutcome outcome;
        std::string output;
    };
    const std::vector<Case> cases = {
        {R"({"content":[{"type":"text","text":"zarn not found"}],"isError":true})", ToolOutcome::ReportedFailure,
         "zarn not found\n"},
        {R"({"isError" : true ,"content":[{"type":"text","text":"{\"code\":4}"}]})", ToolOutcome::ReportedFailure,
         "{\n  \"code\": 4\n}\n"},
        // No usable text: the whole result is the output, the failure still counts.
        {R"({"content":[],"isError":true})", ToolOutcome::ReportedFailure,
         "{\n  \"content\": [],\n  \"isError\": true\n}\n"},
        {R"({"content":"oops","is\u0045rror":true})", ToolOutcome::ReportedFailure,
         "{\n  \"content\": \"oops\",\n  \"is\\u0045rror\": true\n}\n"},
        // The last of repeated members holds, as for "content".
        {R"({"isError":false,"content":[{"text":"x"}],"isError":true})", ToolOutcome::ReportedFailure, "x\n"},
        {R"({"isError":true,"content":[{"text":"x"}],"isError":false})", ToolOutcome::Succeeded, "x\n"},
        {R"({"content":[{"text":"ok"}],"isError":false})", ToolOutcome::Succeeded, "ok\n"},
        {R"({"content":[{"text":"ok"}]})", ToolOutcome::Succeeded, "ok\n"},
        {R"({"content":[{"text":"ok"}],"isError":"true"})", ToolOutcome::Succeeded, "ok\n"},
        {R"({"content":[{"text":"ok"}],"isError":1})", ToolOutcome::Succeeded, "ok\n"},
        {R"({"content":[{"text":"ok"}],"isError":null})", ToolOutcome::Succeeded, "ok\n"},
        {R"({"content":[{"text":"ok"}],"IsError":true})", ToolOutcome::Succeeded, "ok\n"},
        // Only the result's own member counts, not one inside an item or a nested object.
        {R"({"content":[{"text":"ok","isError":true}],"meta":{"isError":true}})", ToolOutcome::Succeeded, "ok\n"},
        {R"([{"isError":true}])", ToolOutcome::Succeeded, "[\n  {\n    \"isError\": true\n  }\n]\n"},
        {R"({"content":[{"text":"ok"}],"isError":true)", ToolOutcome::Succeeded,
         "{\"content\":[{\"text\":\"ok\"}],\"isError\":true\n"},
        {"", ToolOutcome::Succeeded, "\n"},
    };
    for (const auto& c : cases) {
        std::ostringstream out;
        // Outcome and output come from the same call, so a case cannot pass with the right text
        // but the wrong verdict.
        EXPECT_EQ(printToolResult(out, c.result), c.outcome) << c.result;
        EXPECT_EQ(out.str(), c.output) << c.result;
    }
}

}  // namespace
}  // namespace brackle
