// The parts of the HTTP client that both systems share: the wording of the client's own refusals.
#include "platform/http_client.h"

#include "core/text.h"
#include "core/url.h"

namespace brackle::platform {

namespace {

std::string requestLine(const HttpRequest& request) {
    return request.method + " " + terminalSafe(request.url, LineBreaks::Escape) + ": ";
}

}  // namespace

std::string answerTooLarge(const HttpRequest& request) {
    return requestLine(request) + "the answer is larger than " + describeBytes(request.maxResponseBytes);
}

std::string redirectRefused(const HttpRequest& request, std::string_view location) {
    std::string target = urlScheme(location);
    std::string reason = target.empty() || target == "http" || target == "https"
                             ? "refusing to follow a redirect from https to http"
                             : "refusing to follow a redirect to a protocol other than http or https";
    return requestLine(request) + reason + " (" + terminalSafe(location, LineBreaks::Escape) + ")";
}

}  // namespace brackle::platform
