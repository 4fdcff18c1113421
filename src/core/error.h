#pragma once
#include <exception>
#include <memory>
#include <string>
#include <string_view>

namespace brackle {

// The one failure type: a message for the user and, optionally, the failure that caused it.
// Operations throw it; main alone catches and prints it.
class Error : public std::exception {
public:
    // A failure with a message and no cause.
    explicit Error(std::string message);
    // A failure whose message already includes the cause's text (the "%w" form); keeps the cause.
    Error(std::string message, const Error& cause);

    // The text printed after "error: ".
    const std::string& message() const noexcept { return message_; }
    // The underlying failure, or null.
    const Error* cause() const noexcept { return cause_.get(); }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
    std::shared_ptr<const Error> cause_;
};

// Builds prefix + cause's message and keeps the cause, as "prefix%w" does.
Error wrapError(std::string_view prefix, const Error& cause, std::string_view suffix = {});

}  // namespace brackle
