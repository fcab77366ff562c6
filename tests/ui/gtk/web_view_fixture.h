#pragma once

// A real WebKit web view on the virtual display, driven from the test thread by
// spinning the default main context until each step has finished.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>

namespace zeld::testing_support {

inline bool display_available() {
    static const bool available = gtk_init_check(nullptr, nullptr);
    return available;
}

// Spins the main context until `done` or the time limit; returns `done()`.
inline bool spin_until(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, FALSE);
    return done();
}

inline void pause(std::chrono::milliseconds period) {
    const auto until = std::chrono::steady_clock::now() + period;
    spin_until([&] { return std::chrono::steady_clock::now() >= until; }, period + std::chrono::seconds(1));
}

// Serves pages on 127.0.0.1 the way the sidecar does, on the default main
// context: the page given for a path, or else the default page.
class LoopbackServer {
public:
    explicit LoopbackServer(std::string default_page) : default_page_(std::move(default_page)) {
        server_ = soup_server_new(nullptr, nullptr);
        soup_server_add_handler(
            server_, nullptr,
            +[](SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer data) {
                const std::string& page = static_cast<LoopbackServer*>(data)->page_for(path);
                soup_server_message_set_status(message, 200, nullptr);
                soup_server_message_set_response(message, "text/html", SOUP_MEMORY_COPY, page.data(),
                                                 page.size());
            },
            this, nullptr);
        GError* error = nullptr;
        soup_server_listen_local(server_, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error);
        if (error) ADD_FAILURE() << error->message;
        g_clear_error(&error);
        GSList* uris = soup_server_get_uris(server_);
        char* text = g_uri_to_string(static_cast<GUri*>(uris->data));
        url_ = text;
        port_ = static_cast<unsigned>(g_uri_get_port(static_cast<GUri*>(uris->data)));
        g_free(text);
        g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    }
    ~LoopbackServer() { g_object_unref(server_); }
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    // "http://127.0.0.1:{port}/"
    const std::string& url() const { return url_; }
    unsigned port() const { return port_; }
    void serve(const std::string& path, std::string page) { pages_[path] = std::move(page); }

private:
    const std::string& page_for(const char* path) const {
        const auto found = pages_.find(path ? path : "");
        return found == pages_.end() ? default_page_ : found->second;
    }

    std::string default_page_;
    std::map<std::string, std::string> pages_;
    SoupServer* server_;
    std::string url_;
    unsigned port_ = 0;
};

class WebViewFixture : public ::testing::Test {
protected:
    void SetUp() override {
        if (!display_available()) GTEST_SKIP() << "needs an X display (run under scripts/with-display.sh)";
    }
    void TearDown() override {
        if (window_) gtk_widget_destroy(window_);
    }

    // Puts `web_view` into a shown window so that it renders like the shell's.
    void adopt(WebKitWebView* web_view) {
        web_view_ = web_view;
        window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(window_), 800, 600);
        gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(web_view_));
        gtk_widget_show_all(window_);
    }

    // Loads `uri` and waits until the load has finished (or failed).
    void load(const std::string& uri) {
        bool finished = false;
        const gulong handler = g_signal_connect(
            web_view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(data) = true;
            }),
            &finished);
        webkit_web_view_load_uri(web_view_, uri.c_str());
        ASSERT_TRUE(spin_until([&] { return finished; })) << "loading " << uri << " did not finish";
        g_signal_handler_disconnect(web_view_, handler);
    }

    // Runs `body` as an async function in the page's world and returns its result
    // as JSON text, or "error: <message>" when it throws.
    std::string call(const std::string& body) {
        struct Outcome {
            bool done = false;
            std::string text;
        } outcome;
        const std::string wrapped =
            "try { return JSON.stringify(await (async () => { " + body +
            " })()); } catch (e) { return 'error: ' + (e && e.message ? e.message : e); }";
        webkit_web_view_call_async_javascript_function(
            web_view_, wrapped.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
            +[](GObject* source, GAsyncResult* result, gpointer data) {
                auto* out = static_cast<Outcome*>(data);
                GError* error = nullptr;
                JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                    WEBKIT_WEB_VIEW(source), result, &error);
                if (value) {
                    char* text =
                        jsc_value_is_undefined(value) ? g_strdup("undefined") : jsc_value_to_string(value);
                    out->text = text;
                    g_free(text);
                    g_object_unref(value);
                } else {
                    out->text = std::string("error: ") + (error ? error->message : "unknown");
                    g_clear_error(&error);
                }
                out->done = true;
            },
            &outcome);
        EXPECT_TRUE(spin_until([&] { return outcome.done; })) << "script did not finish: " << body;
        return outcome.text;
    }

    // Evaluates `script` the way the shell does (fire and forget), then lets the
    // page run.
    void evaluate(const std::string& script) {
        bool done = false;
        webkit_web_view_evaluate_javascript(
            web_view_, script.c_str(), -1, nullptr, nullptr, nullptr,
            +[](GObject* source, GAsyncResult* result, gpointer data) {
                JSCValue* value =
                    webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
                if (value) g_object_unref(value);
                *static_cast<bool*>(data) = true;
            },
            &done);
        EXPECT_TRUE(spin_until([&] { return done; }));
    }

    GtkWidget* window_ = nullptr;
    WebKitWebView* web_view_ = nullptr;
};

}  // namespace zeld::testing_support
