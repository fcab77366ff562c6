/*
 * Both fatal ends lead into report_fatal_failure, which does not return.
 */
#include "app/fatal.h"

#include <string>

#include "app/crash_hook.h"
#include "core/messages.h"

namespace zeld::app {

void fatal(std::string_view message, std::source_location where) { report_fatal_failure(message, where); }

void build_failed(std::string_view cause, std::source_location where) {
    // Hands `where` on, so the report names the caller of build_failed, not this line.
    fatal(std::string(messages::kBuildFailedPrefix) + ": " + std::string(cause), where);
}

}  // namespace zeld::app
