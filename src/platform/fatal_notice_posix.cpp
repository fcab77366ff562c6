#include "platform/fatal_notice.h"

namespace zeld::platform {

void show_fatal_text_without_standard_error(std::string_view, std::string_view) {}

}  // namespace zeld::platform
