/*
 * Looks through a folder for entries named like render nodes and tells whether one of them opens
 * for reading and writing, closing it again at once.
 */
#include <fcntl.h>
#include <unistd.h>

#include <string_view>
#include <system_error>

#include "platform/render_node.h"

namespace zeld::platform {
namespace {

constexpr std::string_view kRenderNodePrefix = "renderD";

bool opens_for_drawing(const std::filesystem::path& node) {
    const int fd = ::open(node.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

}  // namespace

bool can_open_a_render_node(const std::filesystem::path& folder) {
    std::error_code error;
    // A folder that is missing or cannot be listed sets `error`, which ends the loop and gives
    // false.
    for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error)) {
        const auto& node = entry->path();
        if (node.filename().string().starts_with(kRenderNodePrefix) && opens_for_drawing(node)) return true;
    }
    return false;
}

}  // namespace zeld::platform
