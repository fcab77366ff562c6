#pragma once

#include <string>
#include <system_error>

namespace zeld::platform {

// An operating-system failure as shown inside the shell's messages: either a
// system error code, rendered as "{system message} (os error {code})", or a
// fixed text of our own (for failures that have no code).
class SystemError {
public:
    static SystemError from_code(int code);
    static SystemError last();  // the calling thread's errno (GetLastError() on Windows)
    // An error reported through the standard library (files, threads): the
    // platform's own code for it.
    static SystemError from_error_code(const std::error_code& error);
    static SystemError fixed(std::string text);

    int code() const { return code_; }
    bool has_code() const { return has_code_; }
    std::string text() const;

private:
    int code_ = 0;
    bool has_code_ = false;
    std::string fixed_text_;
};

// The system's message for an error code, without a trailing line break.
std::string system_message(int code);

}  // namespace zeld::platform
