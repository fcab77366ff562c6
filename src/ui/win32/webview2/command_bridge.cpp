/*
 * Lets the boot page run shell commands by name. A script added to new documents gives the page
 * its transport; a posted message comes back through the message event, is parsed, run by the
 * supplied runner and answered to the web view that sent it. The origin is checked twice, in the
 * page's script and again here against the sender's address.
 */
#include "ui/win32/webview2/command_bridge.h"

#include <nlohmann/json.hpp>
#include <utility>

#include "bootpage/contract/command_protocol.h"
#include "core/messages.h"
#include "platform/windows_support_win.h"
#include "ui/win32/webview2/boot_page_resources.h"
#include "ui/win32/webview2/com.h"
#include "ui/win32/webview2/handlers.h"

namespace zeld::ui::win32 {
namespace {

using platform::win::to_wide;

// The bridge's transport: the web view's own messages, on the boot page's origin
// only (the shell checks the sender's address again).
constexpr std::string_view kCommandBridgeTransport = R"JS((() => {
  const webview = window.chrome && window.chrome.webview;
  if (!webview || window.location.origin !== ORIGIN) return null;
  return {
    send: (text) => webview.postMessage(text),
    listen: (take) => webview.addEventListener("message", (event) => take(event.data)),
  };
})())JS";

// {id, command} from the boot page, answered with {id, ok, error}; a message
// from any other page is refused.
void answer_page_command(ICoreWebView2* sender, ICoreWebView2WebMessageReceivedEventArgs* args,
                         const std::string& origin, const PageCommandRunner& runner) {
    LPWSTR source = nullptr;
    LPWSTR text = nullptr;
    if (FAILED(args->get_Source(&source)) || FAILED(args->TryGetWebMessageAsString(&text))) return;
    // Judged before parsing, but acted on only afterwards: a refusal needs the request's id so
    // that the page can match the answer to its call.
    const bool from_boot_page = path_under(take_string(source), origin).has_value();
    const auto request = bootpage::parse_command_request(take_string(text));
    // Text that does not parse as a request gets no answer at all, whichever page sent it.
    if (!request) return;
    const auto result = from_boot_page ? runner(request->command)
                                       : std::expected<void, std::string>(
                                             std::unexpected(std::string(messages::kCommandRefusedForPage)));
    sender->PostWebMessageAsJson(to_wide(bootpage::command_answer(*request, result)).c_str());
}

}  // namespace

std::string command_bridge_script(const BootPageOrigin& origin) {
    std::string transport(kCommandBridgeTransport);
    const std::string_view placeholder = "ORIGIN";
    transport.replace(transport.find(placeholder), placeholder.size(),
                      nlohmann::json(bootpage::origin_url(origin)).dump());
    return bootpage::command_bridge_script(transport);
}

void install_command_bridge(ICoreWebView2* web_view, const BootPageOrigin& origin, PageCommandRunner runner) {
    auto added = ScriptAdded::make([](HRESULT, LPCWSTR) { return S_OK; });
    web_view->AddScriptToExecuteOnDocumentCreated(to_wide(command_bridge_script(origin)).c_str(),
                                                  added.get());
    EventRegistrationToken token{};
    // The handler owns its copy of the origin text and the runner, because it outlives this call.
    // The web view holds its own reference; the temporary one from make is dropped when the
    // statement ends.
    web_view->add_WebMessageReceived(
        WebMessageReceived::make([origin = bootpage::origin_url(origin), runner = std::move(runner)](
                                     ICoreWebView2* sender, ICoreWebView2WebMessageReceivedEventArgs* args) {
            answer_page_command(sender, args, origin, runner);
            return S_OK;
        }).get(),
        &token);
}

}  // namespace zeld::ui::win32
