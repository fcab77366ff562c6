#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace zeld::testing_support {

// Sets (or, with nullopt, unsets) an environment variable and puts back its
// previous value when it goes away.
class EnvGuard {
public:
    EnvGuard(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
        if (const char* old = ::getenv(name_.c_str())) previous_ = std::string(old);
        set(value);
    }
    ~EnvGuard() { set(previous_); }
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;

private:
    void set(const std::optional<std::string>& value) {
        if (value)
            ::setenv(name_.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }

    std::string name_;
    std::optional<std::string> previous_;
};

}  // namespace zeld::testing_support
