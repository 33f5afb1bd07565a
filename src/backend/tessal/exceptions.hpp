#pragma once

#include "backend/api_error.hpp"

#include <stdexcept>
#include <string>

namespace zelto::backend::tessal {

// A framework request failed: the server's status, 500 for transport and parsing
// failures, 400 for the client's own preconditions. Reads "HTTP {status}: {message}".
class TessalAPIError : public ApiStatusError {
public:
    using ApiStatusError::ApiStatusError;
};

// An administrator-only operation was refused before any request was sent.
class TessalPermissionError : public std::runtime_error {
public:
    explicit TessalPermissionError(const std::string& message = "需要管理员权限")
        : std::runtime_error(message) {}
    std::string message() const { return what(); }
};

} // namespace zelto::backend::tessal
