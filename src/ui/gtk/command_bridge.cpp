/*
 * Carries command requests from an embedded page to the shell and the answers back. A request
 * leaves the page's world as a DOM event, is picked up by a script in an isolated world and posted
 * to the native handler, which parses it, checks what the view shows, runs the command and
 * replies; the answer returns along the same path. Both scripts and the handler depend on the same
 * world, handler and event names.
 */
#include "ui/gtk/command_bridge.h"

#include <memory>
#include <optional>

#include "bootpage/contract/command_protocol.h"
#include "core/messages.h"
#include "ui/gtk/boot_page_scheme.h"

namespace zeld::ui::gtk {
namespace {

constexpr const char* kWorldName = "zeld-commands";
// Also spelled out in kIsolatedWorldScript as messageHandlers.zeldCommand, so a rename has to
// touch both.
constexpr const char* kHandlerName = "zeldCommand";

// In the isolated world: relays the page's requests to the shell and its answers
// back, as they are (JSON text: the two worlds share only the DOM, so both travel
// in events on the document).
constexpr const char* kIsolatedWorldScript = R"JS((() => {
  const handler = window.webkit.messageHandlers.zeldCommand;
  document.addEventListener("zeld:command-request", (event) => {
    handler.postMessage(String(event.detail)).then((answer) => {
      if (typeof answer === "string")
        document.dispatchEvent(new CustomEvent("zeld:command-answer", { detail: answer }));
    });
  });
})();)JS";

// In the page's own world: the bridge's transport, the other end of the relay.
constexpr std::string_view kPageWorldTransport = R"JS({
  send: (text) => document.dispatchEvent(new CustomEvent("zeld:command-request", { detail: text })),
  listen: (take) =>
    document.addEventListener("zeld:command-answer", (event) => {
      let answer;
      try {
        answer = JSON.parse(event.detail);
      } catch (error) {
        return;
      }
      take(answer);
    }),
})JS";

// Owned by the signal connection made in install_command_bridge; `web_view` is held without a
// reference.
struct Bridge {
    WebKitWebView* web_view;
    PageCommandRunner runner;
};

// The URI is null before anything has been loaded, which counts as not embedded.
bool shows_embedded_page(WebKitWebView* web_view) {
    const char* uri = webkit_web_view_get_uri(web_view);
    return uri && std::string_view(uri).starts_with(embedded_url(""));
}

// A message that is not a string becomes the empty text, which parse_command_request then judges
// like any other.
std::string text_of(JSCValue* message) {
    if (!jsc_value_is_string(message)) return {};
    char* text = jsc_value_to_string(message);
    std::string copy = text;
    g_free(text);
    return copy;
}

// Without an answer the script's promise resolves to undefined; the isolated script forwards only
// strings, so the page then hears nothing.
void reply_with(WebKitScriptMessageReply* reply, JSCValue* message,
                const std::optional<std::string>& answer) {
    JSCValue* value = answer ? jsc_value_new_string(jsc_value_get_context(message), answer->c_str())
                             : jsc_value_new_undefined(jsc_value_get_context(message));
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
}

// A request that is not one gets no answer; one that arrives while the view
// shows another origin is refused.
gboolean on_command(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                    gpointer data) {
    auto* bridge = static_cast<Bridge*>(data);
    const auto request = bootpage::parse_command_request(text_of(message));
    if (!request) {
        reply_with(reply, message, std::nullopt);
        return TRUE;
    }
    // Checked at each request and not once at install, since the view may have navigated in
    // between. A refusal takes the route of a failed command: it becomes the error from which
    // command_answer builds its text.
    const auto result = shows_embedded_page(bridge->web_view)
                            ? bridge->runner(request->command)
                            : std::expected<void, std::string>(
                                  std::unexpected(std::string(messages::kCommandRefusedForPage)));
    reply_with(reply, message, bootpage::command_answer(*request, result));
    return TRUE;
}

// A null `world` means the page's own. Injection at document start puts both ends of the relay in
// place before the page's own scripts run, and subframes get neither.
void add_script(WebKitUserContentManager* content, const char* source, const char* world) {
    const std::string pattern = std::string(kBootPageScheme) + "://*/*";
    const char* allow_list[] = {pattern.c_str(), nullptr};
    WebKitUserScript* script =
        world ? webkit_user_script_new_for_world(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world,
                                                 allow_list, nullptr)
              : webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
}

}  // namespace

void install_command_bridge(WebKitUserContentManager* content, WebKitWebView* web_view,
                            PageCommandRunner runner) {
    auto* bridge = new Bridge{web_view, std::move(runner)};
    std::string signal = "script-message-with-reply-received::";
    signal += kHandlerName;
    // The closure's destroy notify frees the Bridge when the handler is disconnected, at the
    // latest with the content manager.
    g_signal_connect_data(
        content, signal.c_str(), G_CALLBACK(on_command), bridge,
        [](gpointer data, GClosure*) { delete static_cast<Bridge*>(data); }, GConnectFlags{});
    // Registered only after the signal is connected, so that no message can arrive unheard. The
    // world must be the one the relay script runs in, or that script finds no handler.
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandlerName, kWorldName);
    add_script(content, kIsolatedWorldScript, kWorldName);
    add_script(content, bootpage::command_bridge_script(kPageWorldTransport).c_str(), nullptr);
}

}  // namespace zeld::ui::gtk
