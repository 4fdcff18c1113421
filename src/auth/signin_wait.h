#pragma once
#include <chrono>
#include <condition_variable>
#include <istream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/trace.h"
#include "platform/loopback_server.h"

namespace brackle {

// What the browser callback or the fallback reader hands to the waiting sign-in.
struct OauthLoginResult {
    std::string code;            // may be empty
    std::optional<Error> error;  // set on failure
    bool pasted = false;         // read from the input rather than brought by the browser
};

// A queue with room for one result. Copies are handles on the same slot, so a background task
// that holds one keeps the slot alive however long it runs. Queues made with sibling() share one
// wake-up, so a single wait can watch them all.
class OauthResultQueue {
public:
    // A queue of its own, with its own wake-up.
    OauthResultQueue();
    // A new, empty queue that wakes the same waiters as this one.
    OauthResultQueue sibling() const;
    // Puts the result when the slot is free and never waits; returns false when it was dropped.
    bool tryPut(OauthLoginResult result) const;
    // Takes the result out of the slot, if one is there.
    std::optional<OauthLoginResult> tryTake() const;

    // Waits until one of the two queues (siblings of each other) holds a result or the deadline
    // passes; when both hold one, either is taken with equal chances. Nothing on time-out.
    static std::optional<OauthLoginResult> takeFirst(const OauthResultQueue& a, const OauthResultQueue& b,
                                                     std::chrono::steady_clock::time_point deadline);

private:
    struct WakeUp {
        std::mutex mutex;
        std::condition_variable ready;
    };
    struct Slot {
        std::optional<OauthLoginResult> item;  // guarded by the wake-up's mutex
    };
    OauthResultQueue(std::shared_ptr<WakeUp> wakeUp);

    std::shared_ptr<WakeUp> wakeUp_;
    std::shared_ptr<Slot> slot_;
};

// Puts a result into the callback queue when it has room; later results are dropped.
void deliverResult(const OauthResultQueue& callbackQueue, OauthLoginResult result);

// The loopback server's answer to a request, and the result it delivers: a state that is not
// exactly the sign-in's first, then an authorization error, else the code. The answer is built
// before the result is delivered.
platform::LoopbackResponse handleCallback(const platform::LoopbackRequest& request, std::string_view expectedState,
                                          const OauthResultQueue& callbackQueue);

// Reads one line from input and puts its trimmed text, when not empty, into the fallback queue;
// an empty line or the input's end gives up silently, a failed read puts an error.
void readFallbackCode(std::istream& input, const OauthResultQueue& fallbackQueue);

// What becomes of the fallback reader when the wait ends another way.
enum class ReaderEnd {
    // Left blocked on the input until the process ends: for the process's own standard input,
    // which lives as long as the process and may never deliver a line.
    Abandon,
    // Waited for before returning: for a stream that the caller owns and will destroy, which
    // must end by itself (a string stream does at once).
    Await,
};

// Waits for the first of: a result in the callback queue, a code read from input by a background
// reader, or the time-out. Returns the code or throws the result's error or the time-out error.
// The trace tells which of the three came first.
std::string waitForOauthResult(const OauthResultQueue& callbackQueue, std::istream& input,
                               std::chrono::milliseconds timeout, ReaderEnd readerEnd,
                               const Trace& trace = Trace::off());

}  // namespace brackle
