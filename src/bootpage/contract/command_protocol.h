#pragma once

// The page command bridge: the boot page calls
// `window.__ZEL_COMMANDS__.invoke(name)`, a promise settled once the shell has
// run the command. The page posts the request {id, command} as JSON text; the
// shell answers {id, ok, error} with the id as given. Each backend carries the
// text both ways with a transport of its own and runs this page-side script,
// which defines the bridge.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace zeld::bootpage {

inline constexpr std::string_view kCommandBridgeGlobal = "__ZEL_COMMANDS__";

struct CommandRequest {
    std::string id;  // as JSON text, answered as given
    std::string command;
};

// The request in `text`; none when it is not a JSON object with an id and a
// string command (such a message is not answered).
std::optional<CommandRequest> parse_command_request(std::string_view text);

// The answer to `request` as JSON text: {id, ok: true}, or {id, ok: false,
// error} with the text the command failed with.
std::string command_answer(const CommandRequest& request, const std::expected<void, std::string>& result);

// The page-side script of the bridge. `transport` is a JavaScript expression
// whose value is either null (this page gets no bridge) or an object with
// `send(text)`, which carries a request's JSON text to the shell, and
// `listen(take)`, which calls `take` with each answer as an object.
std::string command_bridge_script(std::string_view transport);

}  // namespace zeld::bootpage
