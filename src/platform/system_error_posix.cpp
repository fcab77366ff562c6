/*
 * Builds SystemError values from errno codes or fixed text and renders them for messages.
 */
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/system_error.h"

namespace zeld::platform {

SystemError SystemError::from_code(int code) {
    SystemError error;
    error.code_ = code;
    error.has_code_ = true;
    return error;
}

// Call this right after the failure, because a later library call may overwrite errno.
SystemError SystemError::last() { return from_code(errno); }

SystemError SystemError::from_error_code(const std::error_code& error) { return from_code(error.value()); }

SystemError SystemError::fixed(std::string text) {
    SystemError error;
    error.fixed_text_ = std::move(text);
    return error;
}

std::string SystemError::text() const {
    // has_code_ decides, not the value of code_, so even code 0 is rendered as a system message.
    if (!has_code_) return fixed_text_;
    return system_message(code_) + " (os error " + std::to_string(code_) + ")";
}

std::string system_message(int code) {
    char buffer[256] = {};
    // GNU strerror_r may return a static string instead of filling the buffer.
    const char* message = strerror_r(code, buffer, sizeof buffer);
    // Copied into a string at once, since the text may live in the local buffer.
    std::string text = message ? message : "";
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

}  // namespace zeld::platform
