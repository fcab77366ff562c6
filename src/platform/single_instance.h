#pragma once

#include <expected>
#include <functional>
#include <string>

#include "platform/system_error.h"

namespace zeld::platform {

// A single-instance guard of our own for when the desktop's message bus is not
// available: an exclusive lock on a file and a local socket, both named after the
// application identifier, in the user's runtime folder.
enum class InstanceRole {
    Primary,    // this process holds the guard; activation requests reach `on_activate`
    HandedOver  // another process holds it and was asked to show itself
};

// Claims the guard for `identifier`. As primary, `on_activate` runs on a
// background thread once per later launch (post it to the UI thread). As
// secondary, asks the primary to show itself and waits for its answer.
std::expected<InstanceRole, SystemError> claim_single_instance(const std::string& identifier,
                                                               std::function<void()> on_activate);

// The folder holding the guard's files: $XDG_RUNTIME_DIR, or a private folder
// /tmp/<identifier>-<uid> when that is not set.
std::expected<std::string, SystemError> single_instance_dir(const std::string& identifier);

}  // namespace zeld::platform
