#pragma once

#include <stdexcept>
#include <string>

namespace zelto::backend {

// A server answered with an error status. Carries the status and the server's own
// message so that the interface can word it ("Request failed: {message}").
class ApiStatusError : public std::runtime_error {
public:
    ApiStatusError(int status_code, std::string message)
        : std::runtime_error("HTTP " + std::to_string(status_code) + ": " + message)
        , status_code_(status_code)
        , message_(std::move(message)) {}

    int status_code() const { return status_code_; }
    const std::string& message() const { return message_; }

private:
    int status_code_;
    std::string message_;
};

} // namespace zelto::backend
