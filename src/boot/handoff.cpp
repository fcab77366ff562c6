#include "boot/handoff.h"

#include <glib.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "boot/messages.h"
#include "text/utf8.h"

namespace zeld::boot {
namespace {

using Clock = std::chrono::steady_clock;

std::string ascii_lower(std::string text) {
    for (char& c : text) c = static_cast<char>(g_ascii_tolower(c));
    return text;
}

bool is_real_address(const std::string& url) {
    return !url.empty() && url != "null" && !url.starts_with("about:");
}

bool is_sidecar_address(const std::string& url, std::uint16_t port) {
    const auto parsed = parse_url(url);
    return parsed && parsed->scheme == "http" && parsed->host == "127.0.0.1" && parsed->port == port;
}

bool shows_address(WindowRequests& window, const std::string& url) {
    const auto current = window.current_url();
    return current && *current == url;
}

// Bytes that are not UTF-8 (a system error text in another locale, say) become
// U+FFFD; the rest of the message stays as it is.
std::string json_string_literal(std::string_view message) {
    try {
        return nlohmann::json(text::decode_utf8_lossy(message)).dump();
    } catch (const nlohmann::json::exception&) {
        return std::string(kUnencodableMessageLiteral);
    }
}

void return_to_boot_page(WindowRequests& window, const std::string& boot_page_url,
                         const HandoffTiming& timing) {
    if (shows_address(window, boot_page_url)) return;
    if (!window.navigate(boot_page_url)) return;
    const auto deadline = Clock::now() + timing.boot_page_return_limit;
    while (Clock::now() < deadline) {
        if (shows_address(window, boot_page_url)) return;
        std::this_thread::sleep_for(timing.poll_interval);
    }
}

bool is_escape_at(std::string_view text, std::size_t at) {
    return at + 2 < text.size() && g_ascii_isxdigit(text[at + 1]) && g_ascii_isxdigit(text[at + 2]);
}

// A URL parser keeps a '%' that starts no escape ("?q=100%", "/a%zz") as it is,
// where GLib refuses the whole address: such a '%' is written as "%25" first.
std::string with_stray_percents_escaped(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] == '%' && !is_escape_at(text, at)) {
            escaped += "%25";
        } else {
            escaped += text[at];
        }
    }
    return escaped;
}

}  // namespace

// Escapes stay encoded, so a path or query that decodes to bytes that are not
// UTF-8 ("%E9", "%FF") is accepted too; the host is still decoded and checked.
// GLib's relaxed mode is not used: it ends the host at a ';', which a URL parser
// keeps as part of the host name.
std::expected<ParsedUrl, std::string> parse_url(const std::string& text) {
    // The parser reads a C string: with a NUL inside, it would see only the text before it.
    if (text.find('\0') != std::string::npos) return std::unexpected(std::string(messages::kInvalidUrl));
    GError* error = nullptr;
    GUri* uri = g_uri_parse(with_stray_percents_escaped(text).c_str(), G_URI_FLAGS_ENCODED, &error);
    if (!uri) {
        std::string message = error ? error->message : std::string(messages::kInvalidUrl);
        g_clear_error(&error);
        return std::unexpected(message);
    }
    ParsedUrl parsed;
    parsed.scheme = ascii_lower(g_uri_get_scheme(uri) ? g_uri_get_scheme(uri) : "");
    parsed.host = ascii_lower(g_uri_get_host(uri) ? g_uri_get_host(uri) : "");
    const gint port = g_uri_get_port(uri);
    if (port >= 0 && port <= 65535) parsed.port = static_cast<std::uint16_t>(port);
    g_uri_unref(uri);
    return parsed;
}

std::string sidecar_url(std::uint16_t port) { return "http://127.0.0.1:" + std::to_string(port) + "/"; }

std::string page_function_call(std::string_view function_name, std::string_view message) {
    const std::string name(function_name);
    return name + " && " + name + "(" + json_string_literal(message) + ")";
}

std::optional<std::string> capture_boot_page_url(WindowRequests& window, const HandoffTiming& timing) {
    const auto deadline = Clock::now() + timing.boot_page_capture_limit;
    for (;;) {
        if (const auto url = window.current_url(); url && is_real_address(*url)) return *url;
        if (Clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(timing.poll_interval);
    }
}

std::expected<void, std::string> navigate_to_sidecar(WindowRequests& window, std::uint16_t port,
                                                     const HandoffTiming& timing) {
    const std::string url = sidecar_url(port);
    if (const auto parsed = parse_url(url); !parsed) return std::unexpected(parsed.error());
    if (auto accepted = window.navigate(url); !accepted) return std::unexpected(accepted.error());
    const auto deadline = Clock::now() + timing.sidecar_navigation_limit;
    while (Clock::now() < deadline) {
        if (const auto current = window.current_url(); current && is_sidecar_address(*current, port))
            return {};
        std::this_thread::sleep_for(timing.poll_interval);
    }
    return std::unexpected(std::string(messages::kNavigationDidNotFinish));
}

void show_boot_message(WindowRequests& window, const std::optional<std::string>& boot_page_url,
                       std::string_view function_name, std::string_view message,
                       const HandoffTiming& timing) {
    if (boot_page_url) return_to_boot_page(window, *boot_page_url, timing);
    (void)window.show();
    (void)window.focus();
    const std::string script = page_function_call(function_name, message);
    const auto deadline = Clock::now() + timing.delivery_period;
    while (Clock::now() < deadline) {
        (void)window.evaluate_script(script);
        std::this_thread::sleep_for(timing.delivery_interval);
    }
}

}  // namespace zeld::boot
