// Reads arbitrary bytes as the desktop state file, and writes the state file for a
// workspace taken from the input. Checks: the reader gives nothing or a non-empty
// UTF-8 path without NUL; the written form is the three-line form and reads back
// as exactly the workspace it was written for.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "paths/desktop_state.h"
#include "text/utf8.h"

namespace {

using zeld::fuzz::check;

using zeld::paths::desktop_state_text;
using zeld::paths::workspace_from_state_text;

constexpr std::string_view kWrittenStart = "{\n  \"workspace\": \"";
constexpr std::string_view kWrittenEnd = "\"\n}";

void check_round_trip(const std::string& workspace) {
    const std::string written = desktop_state_text(workspace);
    check(written.starts_with(kWrittenStart) && written.ends_with(kWrittenEnd));
    check(std::count(written.begin(), written.end(), '\n') == 2);
    check(workspace_from_state_text(written) == workspace);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    if (const auto workspace = workspace_from_state_text(bytes)) {
        check(!workspace->empty());
        check(zeld::text::is_valid_utf8(*workspace));
        check(workspace->find('\0') == std::string::npos);
        check_round_trip(*workspace);
    }

    // Workspaces come from UTF-8 text (environment, this file, the home folder);
    // a path holds no NUL.
    std::string workspace = zeld::text::decode_utf8_lossy(bytes);
    std::erase(workspace, '\0');
    if (!workspace.empty()) check_round_trip(workspace);
    return 0;
}
