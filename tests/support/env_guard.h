#pragma once

#include <optional>
#include <string>

#include "platform/environment.h"

namespace zeld::testing_support {

// Sets (or, with nullopt, unsets) an environment variable and puts back its
// previous value when it goes away.
class EnvGuard {
public:
    EnvGuard(std::string name, std::optional<std::string> value)
        : name_(std::move(name)), previous_(platform::environment_text(name_)) {
        platform::set_environment_variable(name_, value);
    }
    ~EnvGuard() { platform::set_environment_variable(name_, previous_); }
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;

private:
    std::string name_;
    std::optional<std::string> previous_;
};

}  // namespace zeld::testing_support
