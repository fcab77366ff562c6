#include "ui/gtk/command_bridge.h"

#include <memory>

#include "core/messages.h"
#include "ui/gtk/boot_page_scheme.h"

namespace zeld::ui::gtk {
namespace {

constexpr const char* kWorldName = "zeld-commands";
constexpr const char* kHandlerName = "zeldCommand";

// In the isolated world: forwards requests from the page to the shell and posts
// the answers back. Both worlds share only the DOM, so requests and answers
// travel as JSON text in events on the document.
constexpr const char* kIsolatedWorldScript = R"JS((() => {
  const handler = window.webkit.messageHandlers.zeldCommand;
  const respond = (answer) =>
    document.dispatchEvent(new CustomEvent("zeld:command-answer", { detail: JSON.stringify(answer) }));
  document.addEventListener("zeld:command-request", (event) => {
    let request;
    try {
      request = JSON.parse(event.detail);
    } catch (error) {
      return;
    }
    if (!request || typeof request.command !== "string") return;
    handler.postMessage({ command: request.command }).then(
      () => respond({ id: request.id, ok: true }),
      (error) => respond({ id: request.id, ok: false, error: String(error && error.message ? error.message : error) }),
    );
  });
})();)JS";

// In the page's own world: the command bridge the page calls.
constexpr const char* kPageWorldScript = R"JS((() => {
  let nextId = 1;
  const pending = new Map();
  document.addEventListener("zeld:command-answer", (event) => {
    let answer;
    try {
      answer = JSON.parse(event.detail);
    } catch (error) {
      return;
    }
    const waiting = answer && pending.get(answer.id);
    if (!waiting) return;
    pending.delete(answer.id);
    if (answer.ok) waiting.resolve();
    else waiting.reject(new Error(answer.error));
  });
  const invoke = (command) =>
    new Promise((resolve, reject) => {
      const id = nextId++;
      pending.set(id, { resolve, reject });
      document.dispatchEvent(
        new CustomEvent("zeld:command-request", { detail: JSON.stringify({ id, command: String(command) }) }),
      );
    });
  Object.defineProperty(window, "__ZEL_COMMANDS__", { value: Object.freeze({ invoke }) });
})();)JS";

struct Bridge {
    WebKitWebView* web_view;
    PageCommandRunner runner;
};

bool shows_embedded_page(WebKitWebView* web_view) {
    const char* uri = webkit_web_view_get_uri(web_view);
    return uri && std::string_view(uri).starts_with(embedded_url(""));
}

std::string command_name(JSCValue* message) {
    if (!jsc_value_is_object(message)) return {};
    JSCValue* command = jsc_value_object_get_property(message, "command");
    std::string name;
    if (jsc_value_is_string(command)) {
        char* text = jsc_value_to_string(command);
        name = text;
        g_free(text);
    }
    g_object_unref(command);
    return name;
}

gboolean on_command(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                    gpointer data) {
    auto* bridge = static_cast<Bridge*>(data);
    if (!shows_embedded_page(bridge->web_view)) {
        webkit_script_message_reply_return_error_message(
            reply, std::string(messages::kCommandRefusedForPage).c_str());
        return TRUE;
    }
    const auto result = bridge->runner(command_name(message));
    if (!result) {
        webkit_script_message_reply_return_error_message(reply, result.error().c_str());
        return TRUE;
    }
    JSCValue* nothing = jsc_value_new_undefined(jsc_value_get_context(message));
    webkit_script_message_reply_return_value(reply, nothing);
    g_object_unref(nothing);
    return TRUE;
}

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
    g_signal_connect_data(
        content, signal.c_str(), G_CALLBACK(on_command), bridge,
        [](gpointer data, GClosure*) { delete static_cast<Bridge*>(data); }, GConnectFlags{});
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandlerName, kWorldName);
    add_script(content, kIsolatedWorldScript, kWorldName);
    add_script(content, kPageWorldScript, nullptr);
}

}  // namespace zeld::ui::gtk
