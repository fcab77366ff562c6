/*
 * Moves the launch's startup id from the environment into one process-wide string, which
 * launch_startup_id then hands out by reference.
 */
#include "ui/gtk/front/launch_token.h"

#include <string_view>

#include "platform/environment.h"

namespace zeld::ui::gtk {
namespace {

constexpr std::string_view kStartupIdVariable = "DESKTOP_STARTUP_ID";
constexpr std::string_view kActivationTokenVariable = "XDG_ACTIVATION_TOKEN";

// The launch's startup id, taken out of the environment.
std::string& startup_id() {
    static std::string id;
    return id;
}

}  // namespace

void adopt_launch_activation_token() {
    const auto given = platform::environment_text(kStartupIdVariable);
    const auto token = platform::environment_text(kActivationTokenVariable);
    // An empty DESKTOP_STARTUP_ID counts as none: with it empty and the token "abc", the id
    // becomes "abc".
    if (given && !given->empty()) {
        startup_id() = *given;
    } else if (token) {
        startup_id() = *token;
    }
    // Tests presence, not content, so a variable set to nothing is removed too.
    if (given) platform::set_environment_variable(kStartupIdVariable, std::nullopt);
    if (token) platform::set_environment_variable(kActivationTokenVariable, std::nullopt);
}

const std::string& launch_startup_id() { return startup_id(); }

}  // namespace zeld::ui::gtk
