#pragma once

#include <cstddef>
#include <expected>
#include <span>

#include "platform/system_error.h"

namespace zeld::platform {

// Fills `out` from the system's cryptographic random generator.
std::expected<void, SystemError> fill_random(std::span<std::byte> out);

}  // namespace zeld::platform
