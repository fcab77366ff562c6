#include "platform/fatal_notice.h"

namespace zeld::platform {

// Standard error is the terminal or the session's journal.
bool standard_error_reaches_no_one() { return false; }

void show_fatal_notice(std::string_view, std::string_view) {}

}  // namespace zeld::platform
