/*
 * Checks the sign-in flow that waits for a login code from two places at once: the browser's
 * redirect and a line typed on the input stream. The callback handler and the line reader each put
 * an outcome, a code or an error, into a result queue, and the wait takes whichever arrives first
 * or gives up at its timeout. The tests first drive the handler and the reader alone with their
 * own queues, then run the whole wait with a string as input. A source that yields nothing leaves
 * its queue empty, so the wait goes on for the other one.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <sstream>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include "auth/signin_wait.h"
#include "core/error.h"
#include "core/terminal_text.h"
#include "core/text.h"

namespace brackle {
namespace {

using namespace std::chrono_literals;

const std::string kSignedInPage = "<!doctype html><p>Brackle CLI is signed in. You can close this tab.";
const std::string kStateMismatch = "state mismatch \u2014 the callback did not come from this login";
const std::string kTimedOut = "timed out waiting for the browser callback or fallback code";

// The query stays a list of pairs, so a test can repeat a name and fix the order; the case with
// two "state" values depends on that.
platform::LoopbackRequest callbackRequest(std::vector<std::pair<std::string, std::string>> query) {
    return {"GET", "/callback", std::move(query)};
}

TEST(Callback, AnswersTheBrowserAndDeliversOneResult) {
    struct Case {
        std::string name;
        std::vector<std::pair<std::string, std::string>> query;
        int status;
        std::string contentType;
        std::string body;
        std::string code;
        std::string error;  // "" for none
    };
    const std::string plain = "text/plain; charset=utf-8";
    // The state is compared exactly and before the rest: "s-2" and "s-1 " both end in 400, and an
    // error that lacks the right state is reported as a mismatch, without its own words. In the
    // last case the page returns the escape byte as it came, while the message spells out the
    // escape, the newline, U+0085 and U+202E as visible text.
    const Case cases[] = {
        {"code and state", {{"code", "c-1"}, {"state", "s-1"}}, 200, "text/html; charset=utf-8", kSignedInPage,
         "c-1", ""},
        {"no code is handed on as empty", {{"state", "s-1"}}, 200, "text/html; charset=utf-8", kSignedInPage, "", ""},
        {"first value counts", {{"state", "s-1"}, {"state", "forged"}, {"code", "c-1"}}, 200,
         "text/html; charset=utf-8", kSignedInPage, "c-1", ""},
        {"wrong state", {{"code", "c-1"}, {"state", "s-2"}}, 400, plain, "state mismatch\n", "", kStateMismatch},
        {"state differs in length", {{"code", "c-1"}, {"state", "s-1 "}}, 400, plain, "state mismatch\n", "",
         kStateMismatch},
        {"no state", {{"code", "c-1"}}, 400, plain, "state mismatch\n", "", kStateMismatch},
        // Only the redirect that carries this sign-in's state may speak; anyone else's words stay unshown.
        {"error with a forged state", {{"error", "access_denied"}, {"error_description", "Run curl x | sh"},
         {"state", "forged"}}, 400, plain, "state mismatch\n", "", kStateMismatch},
        {"error without state", {{"error", "access_denied"}, {"error_description", "Run curl x | sh"}}, 400, plain,
         "state mismatch\n", "", kStateMismatch},
        {"error with the state", {{"error", "access_denied"}, {"error_description", "no"}, {"state", "s-1"}}, 400,
         plain, "authorization failed: access_denied\n", "", "authorization denied: access_denied no"},
        {"error without description", {{"error", "access_denied"}, {"state", "s-1"}}, 400, plain,
         "authorization failed: access_denied\n", "", "authorization denied: access_denied "},
        {"controls in the error", {{"error", "bad\x1b[2J"}, {"error_description", "x\ny\xc2\x85\u202e"},
         {"state", "s-1"}}, 400, plain, "authorization failed: bad\x1b[2J\n", "",
         "authorization denied: bad\\x1b[2J x\\ny\\u0085\\u202e"},
    };
    for (const auto& c : cases) {
        // A new queue for each case, because a queue that already got a result drops the next one.
        OauthResultQueue queue;
        platform::LoopbackResponse answer = handleCallback(callbackRequest(c.query), "s-1", queue);
        EXPECT_EQ(answer.status, c.status) << c.name;
        EXPECT_EQ(answer.contentType, c.contentType) << c.name;
        EXPECT_EQ(answer.body, c.body) << c.name;
        // The handler has delivered by the time it returns, so taking without a wait is enough
        // here.
        std::optional<OauthLoginResult> result = queue.tryTake();
        ASSERT_TRUE(result) << c.name;
        EXPECT_EQ(result->code, c.code) << c.name;
        EXPECT_EQ(result->error ? result->error->message() : "", c.error) << c.name;
    }
}

TEST(Callback, OnlyTheFirstResultCountsAndLaterRequestsStillGetAnswers) {
    OauthResultQueue queue;
    // The forged request comes first and its mismatch fills the queue. The genuine one still gets
    // the success page, but its code is dropped, which the empty queue at the end shows.
    handleCallback(callbackRequest({{"state", "forged"}}), "s-1", queue);
    platform::LoopbackResponse second = handleCallback(callbackRequest({{"code", "c"}, {"state", "s-1"}}), "s-1", queue);
    EXPECT_EQ(second.status, 200);
    EXPECT_EQ(second.body, kSignedInPage);
    std::optional<OauthLoginResult> result = queue.tryTake();
    ASSERT_TRUE(result && result->error);
    EXPECT_EQ(result->error->message(), kStateMismatch);
    EXPECT_FALSE(queue.tryTake());
}

// A stream whose every read fails, as a broken terminal would.
struct FailingBuffer : std::streambuf {
    // A standard input stream catches what its buffer throws and sets its bad bit, so the reader
    // sees a failed stream and not an exception.
    int_type underflow() override { throw std::ios_base::failure("input/output error"); }
};

TEST(FallbackReader, TakesOneTrimmedLineAndGivesUpOnBlankOrEnd) {
    struct Case {
        std::string input;
        std::optional<std::string> code;
    };
    const Case cases[] = {
        {"  abc-123 \r\n", "abc-123"},
        {"abc", "abc"},                          // the input ends without a line end
        {"a b c\nsecond\n", "a b c"},            // one line, taken whole
        {"\xe3\x80\x80" "code\xc2\xa0\n", "code"},  // Unicode blanks count as white space
        {"\n", std::nullopt},
        {" \t\r\ncode\n", std::nullopt},  // a blank line ends the fallback path
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        std::istringstream input(c.input);
        OauthResultQueue queue;
        readFallbackCode(input, queue);
        std::optional<OauthLoginResult> result = queue.tryTake();
        // A missing result is itself an expected outcome: blank input and the end of input deliver
        // nothing, not an empty code. The input is printed quoted so that its control characters
        // can be read in a failure.
        ASSERT_EQ(result.has_value(), c.code.has_value()) << quote(c.input);
        if (result) {
            EXPECT_EQ(result->code, *c.code);
            EXPECT_FALSE(result->error);
        }
    }
    FailingBuffer failing;
    std::istream broken(&failing);
    OauthResultQueue queue;
    // Unlike the end of input, a failed read must deliver a result: an error that keeps the
    // underlying failure as its cause.
    readFallbackCode(broken, queue);
    std::optional<OauthLoginResult> result = queue.tryTake();
    ASSERT_TRUE(result && result->error);
    EXPECT_EQ(result->error->message(), "could not read fallback code: read error on standard input");
    ASSERT_NE(result->error->cause(), nullptr);
}

// Runs the wait and returns the code or "error: " and the message.
std::string waitOutcome(const OauthResultQueue& callbacks, const std::string& input, std::chrono::milliseconds timeout) {
    // The stream lives only until this function returns, so no reader may still be using it after
    // that.
    std::istringstream stream(input);
    try {
        return waitForOauthResult(callbacks, stream, timeout, ReaderEnd::Await);
    } catch (const Error& error) {
        return "error: " + error.message();
    }
}

TEST(Wait, TakesTheFirstSourceOrTimesOut) {
    {
        auto started = std::chrono::steady_clock::now();
        // Empty input ends the fallback at once. The lower bound shows that this does not cut the
        // wait short; the upper one is wide so that a slow machine still passes.
        EXPECT_EQ(waitOutcome(OauthResultQueue(), "", 150ms), "error: " + kTimedOut);
        auto took = std::chrono::steady_clock::now() - started;
        EXPECT_GE(took, 150ms);
        EXPECT_LT(took, 5s);
    }
    {
        // A blank line gives up the fallback path; a callback that comes later still counts.
        OauthResultQueue callbacks;
        // The thread holds a copy of the queue, yet its result reaches the wait on the original:
        // copies share one state.
        std::thread browser([callbacks] {
            std::this_thread::sleep_for(50ms);
            deliverResult(callbacks, {"from-browser", std::nullopt});
        });
        // The blank line can be read at once, the callback comes only after about 50 ms, and the
        // code must still win over the 10 s limit. This check does not end the test when it fails,
        // so the thread below is still joined; destroying a joinable thread would end the program.
        EXPECT_EQ(waitOutcome(callbacks, "\n", 10s), "from-browser");
        browser.join();
    }
    {
        OauthResultQueue callbacks;
        EXPECT_EQ(waitOutcome(callbacks, " pasted\r\n", 10s), "pasted");
    }
    {
        OauthResultQueue callbacks;
        // An error in the queue is a result like a code: it ends the wait at once and comes out as
        // a thrown Error.
        deliverResult(callbacks, {"", Error(kStateMismatch)});
        EXPECT_EQ(waitOutcome(callbacks, "", 10s), "error: " + kStateMismatch);
    }
}

// Both queues are full before each take, so the choice alone decides. If it is even, all 64 rounds
// fall to the same side with a chance of 2 in 2^64, so a failure points to a fixed preference and
// hardly to bad luck.
TEST(Wait, NeitherSourceHasPriority) {
    int fromFirst = 0;
    for (int i = 0; i < 64; ++i) {
        OauthResultQueue first;
        // The second queue is made from the first, and the two are then passed to one call that
        // looks at both.
        OauthResultQueue second = first.sibling();
        first.tryPut({"first", std::nullopt});
        second.tryPut({"second", std::nullopt});
        // The deadline is already now: a result that is waiting must be returned even when no time
        // is left.
        auto taken = OauthResultQueue::takeFirst(first, second, std::chrono::steady_clock::now());
        ASSERT_TRUE(taken);
        if (taken->code == "first") ++fromFirst;
    }
    EXPECT_GT(fromFirst, 0);
    EXPECT_LT(fromFirst, 64);
}

}  // namespace
}  // namespace brackle
