/*
 * Holds both ends of the page command bridge: the script that sends numbered requests from the
 * page, and the shell's parsing and answering of them. The id ties the two together, since the
 * page looks up the waiting promise by it.
 */
#include "bootpage/contract/command_protocol.h"

#include <nlohmann/json.hpp>

namespace zeld::bootpage {
namespace {

// Requests are numbered per page; an answer settles the call of its id. The
// bridge is fixed once defined.
constexpr std::string_view kScriptStart = R"JS(((transport) => {
  if (!transport) return;
  let nextId = 1;
  const pending = new Map();
  transport.listen((answer) => {
    const waiting = answer && pending.get(answer.id);
    if (!waiting) return;
    pending.delete(answer.id);
    if (answer.ok) waiting.resolve();
    else waiting.reject(new Error(String(answer.error)));
  });
  const invoke = (command) =>
    new Promise((resolve, reject) => {
      const id = nextId++;
      pending.set(id, { resolve, reject });
      transport.send(JSON.stringify({ id, command: String(command) }));
    });
  Object.defineProperty(window, ")JS";
constexpr std::string_view kScriptMiddle = R"JS(", { value: Object.freeze({ invoke }) });
})()JS";
constexpr std::string_view kScriptEnd = ");";

}  // namespace

std::optional<CommandRequest> parse_command_request(std::string_view text) {
    // With exceptions turned off, malformed text gives a discarded value, which is not an object
    // and so fails the next check.
    const auto request = nlohmann::json::parse(text, nullptr, false);
    if (!request.is_object() || !request.contains("id")) return std::nullopt;
    const auto command = request.find("command");
    if (command == request.end() || !command->is_string()) return std::nullopt;
    // Dumping keeps the id's JSON type: 7 is held as 7 and "a" with its quotes, so command_answer
    // can parse it back unchanged.
    return CommandRequest{.id = request["id"].dump(), .command = command->get<std::string>()};
}

std::string command_answer(const CommandRequest& request, const std::expected<void, std::string>& result) {
    nlohmann::json answer{{"id", nlohmann::json::parse(request.id)}, {"ok", result.has_value()}};
    if (!result) answer["error"] = result.error();
    // Error text may hold bytes that are not UTF-8; strict dumping would throw on them, while this
    // mode writes U+FFFD instead.
    return answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string command_bridge_script(std::string_view transport) {
    // The global's name lands inside the quotes left open by the first piece, and the transport
    // becomes the argument of the function call.
    std::string script(kScriptStart);
    script += kCommandBridgeGlobal;
    script += kScriptMiddle;
    script += transport;
    script += kScriptEnd;
    return script;
}

}  // namespace zeld::bootpage
