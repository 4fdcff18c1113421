/*
 * Builds failures from finished messages, optionally keeping the cause.
 */
#include "core/error.h"

namespace brackle {

Error::Error(std::string message) : message_(std::move(message)) {}

// The cause is copied, so it outlives the handler that caught it.
Error::Error(std::string message, const Error& cause)
    : message_(std::move(message)), cause_(std::make_shared<const Error>(cause)) {}

Error wrapError(std::string_view prefix, const Error& cause, std::string_view suffix) {
    std::string text(prefix);
    text += cause.message();
    text += suffix;
    return Error(std::move(text), cause);
}

}  // namespace brackle
