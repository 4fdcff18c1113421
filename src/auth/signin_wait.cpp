#include "auth/signin_wait.h"

#include <random>
#include <system_error>
#include <thread>
#include <utility>

#include "core/terminal_text.h"
#include "core/text.h"

namespace brackle {

namespace {

// The state must match byte for byte; comparing in constant time gives a local observer nothing
// to measure.
bool sameState(std::string_view got, std::string_view expected) {
    if (got.size() != expected.size()) return false;
    // Every byte is looked at whatever the earlier ones held; volatile keeps the compiler from
    // ending the loop at the first difference.
    volatile unsigned char difference = 0;
    for (std::size_t i = 0; i < got.size(); ++i) {
        difference = static_cast<unsigned char>(difference | (got[i] ^ expected[i]));
    }
    return difference == 0;
}

// A thread that is joined, if still joinable, on every way out of its scope.
struct AwaitedThread {
    std::thread thread;
    ~AwaitedThread() {
        if (thread.joinable()) thread.join();
    }
};

}  // namespace

OauthResultQueue::OauthResultQueue() : OauthResultQueue(std::make_shared<WakeUp>()) {}

OauthResultQueue::OauthResultQueue(std::shared_ptr<WakeUp> wakeUp)
    : wakeUp_(std::move(wakeUp)), slot_(std::make_shared<Slot>()) {}

OauthResultQueue OauthResultQueue::sibling() const { return OauthResultQueue(wakeUp_); }

bool OauthResultQueue::tryPut(OauthLoginResult result) const {
    {
        std::lock_guard<std::mutex> lock(wakeUp_->mutex);
        if (slot_->item) return false;
        slot_->item = std::move(result);
    }
    wakeUp_->ready.notify_all();
    return true;
}

std::optional<OauthLoginResult> OauthResultQueue::tryTake() const {
    std::lock_guard<std::mutex> lock(wakeUp_->mutex);
    return std::exchange(slot_->item, std::nullopt);
}

std::optional<OauthLoginResult> OauthResultQueue::takeFirst(const OauthResultQueue& a, const OauthResultQueue& b,
                                                            std::chrono::steady_clock::time_point deadline) {
    if (a.wakeUp_ != b.wakeUp_) throw Error("internal error: a wait over queues that do not share a wake-up");
    std::unique_lock<std::mutex> lock(a.wakeUp_->mutex);
    bool ready = a.wakeUp_->ready.wait_until(lock, deadline, [&] { return a.slot_->item || b.slot_->item; });
    if (!ready) return std::nullopt;
    Slot* chosen = a.slot_.get();
    if (a.slot_->item && b.slot_->item) {
        // Neither source has priority when both answered.
        if (std::random_device{}() % 2 == 1) chosen = b.slot_.get();
    } else if (!a.slot_->item) {
        chosen = b.slot_.get();
    }
    return std::exchange(chosen->item, std::nullopt);
}

void deliverResult(const OauthResultQueue& callbackQueue, OauthLoginResult result) {
    // Only the first result counts; a reload or a stray request must not block the server.
    callbackQueue.tryPut(std::move(result));
}

platform::LoopbackResponse handleCallback(const platform::LoopbackRequest& request, std::string_view expectedState,
                                          const OauthResultQueue& callbackQueue) {
    platform::LoopbackResponse answer;
    OauthLoginResult result;
    // The state comes first: only the authorization server's redirect for this sign-in knows it,
    // so nothing else that finds the port (another program, a web page) can have its words shown.
    if (!sameState(request.param("state"), expectedState)) {
        answer.status = 400;
        answer.body = "state mismatch\n";
        result.error = Error("state mismatch \u2014 the callback did not come from this login");
    } else if (std::string error = request.param("error"); !error.empty()) {
        answer.status = 400;
        answer.body = "authorization failed: " + error + "\n";
        // Text that arrived in a URL goes into a terminal message: on one line, cut, and unable
        // to drive the terminal.
        result.error = Error("authorization denied: " + serverTextLine(error) + " " +
                             serverTextLine(request.param("error_description")));
    } else {
        answer.contentType = "text/html; charset=utf-8";
        answer.body = "<!doctype html><p>Brackle CLI is signed in. You can close this tab.";
        result.code = request.param("code");
    }
    deliverResult(callbackQueue, std::move(result));
    return answer;
}

void readFallbackCode(std::istream& input, const OauthResultQueue& fallbackQueue) {
    std::string line;
    std::getline(input, line);
    std::string code(trimSpace(line));
    if (!code.empty()) {
        fallbackQueue.tryPut({code, std::nullopt, true});
    } else if (input.bad()) {
        fallbackQueue.tryPut({"", wrapError("could not read fallback code: ", Error("read error on standard input")), true});
    }
}

std::string waitForOauthResult(const OauthResultQueue& callbackQueue, std::istream& input,
                               std::chrono::milliseconds timeout, ReaderEnd readerEnd, const Trace& trace) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    OauthResultQueue fallbackQueue = callbackQueue.sibling();
    // The reader must not flush a tied output stream from its own thread while this one writes.
    input.tie(nullptr);
    AwaitedThread reader;
    try {
        reader.thread = std::thread([&input, fallbackQueue] { readFallbackCode(input, fallbackQueue); });
    } catch (const std::system_error& failure) {
        throw Error(std::string("could not start the fallback reader: ") + failure.what());
    }
    if (readerEnd == ReaderEnd::Abandon) reader.thread.detach();
    std::optional<OauthLoginResult> result = OauthResultQueue::takeFirst(callbackQueue, fallbackQueue, deadline);
    if (trace) {
        trace.line(std::string("sign-in: ") +
                   (!result ? "the timer ran out first"
                            : std::string(result->pasted ? "the pasted code" : "the browser callback") + " came first" +
                                  (result->error ? ", with an error" : "")));
    }
    if (!result) throw Error("timed out waiting for the browser callback or fallback code");
    if (result->error) throw *result->error;
    return result->code;
}

}  // namespace brackle
