#include "app/fatal.h"

#include "app/crash_hook.h"

namespace zeld::app {

void fatal(std::string_view message, std::source_location where) { report_fatal_failure(message, where); }

}  // namespace zeld::app
