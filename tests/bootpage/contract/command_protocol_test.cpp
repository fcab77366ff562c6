/*
 * Checks the JSON messages by which the page asks the shell for a command and learns the outcome.
 * A request is parsed into a command name and an id kept as JSON text; the answer puts that id
 * back, so a number, a string or null returns in its own type and the page can match it to its
 * call. The last test covers the script that sets up the page's end of this exchange.
 */
#include "bootpage/contract/command_protocol.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace zeld::bootpage {
namespace {

using Json = nlohmann::json;

TEST(CommandRequest, IsAnObjectWithAnIdAndAStringCommand) {
    struct Case {
        const char* text;
        std::optional<Json> id;  // none: not a request
    };
    // A null id is accepted while a missing one is not, and extra members are ignored. The rest
    // fail by a wrong type, a wrong shape or text that is not JSON.
    const std::vector<Case> cases = {
        {R"({"id":7,"command":"open_log_directory"})", Json(7)},
        {R"({"id":"a-1","command":"open_log_directory"})", Json("a-1")},
        {R"({"id":null,"command":"open_log_directory","more":1})", Json(nullptr)},
        {R"({"command":"open_log_directory"})", std::nullopt},
        {R"({"id":7})", std::nullopt},
        {R"({"id":7,"command":12})", std::nullopt},
        {R"([7,"open_log_directory"])", std::nullopt},
        {"open_log_directory", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto request = parse_command_request(c.text);
        // Stops at a mismatch, because the lines below dereference both optionals.
        ASSERT_EQ(request.has_value(), c.id.has_value());
        if (!request) continue;
        EXPECT_EQ(Json::parse(request->id), *c.id);
        EXPECT_EQ(request->command, "open_log_directory");
    }
}

TEST(CommandAnswer, KeepsTheIdAndCarriesTheFailure) {
    // The id includes its JSON quotes, as the parser would have left it.
    const CommandRequest request{.id = R"("a-1")", .command = "open_log_directory"};
    EXPECT_EQ(Json::parse(command_answer(request, {})), (Json{{"id", "a-1"}, {"ok", true}}));
    EXPECT_EQ(Json::parse(command_answer(request, std::unexpected(std::string("no logs here")))),
              (Json{{"id", "a-1"}, {"ok", false}, {"error", "no logs here"}}));
}

// A system error text in another locale still makes an answer (the page's call
// fails with it), with U+FFFD for the bytes that are not UTF-8.
TEST(CommandAnswer, ReplacesBytesThatAreNotUtf8) {
    const CommandRequest request{.id = "7", .command = "open_log_directory"};
    const auto answer =
        Json::parse(command_answer(request, std::unexpected(std::string("d\xe9j\xe0 l\xe0"))));
    EXPECT_EQ(answer["error"], "d\uFFFDj\uFFFD l\uFFFD");
}

TEST(CommandBridgeScript, DefinesTheBridgeOverTheGivenTransport) {
    const std::string script = command_bridge_script("makeTransport()");
    EXPECT_NE(script.find("window, \"__ZEL_COMMANDS__\""), std::string::npos) << script;
    // The transport expression must end up as the argument of the script's closing call.
    EXPECT_TRUE(script.ends_with("})(makeTransport());")) << script;
}

}  // namespace
}  // namespace zeld::bootpage
