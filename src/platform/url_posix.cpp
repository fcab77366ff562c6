#include <glib.h>

#include "platform/url.h"
#include "text/percent_escapes.h"

namespace zeld::platform {

namespace {

std::string ascii_lower(std::string text) {
    for (char& c : text) c = static_cast<char>(g_ascii_tolower(c));
    return text;
}

}  // namespace

// Escapes stay encoded, so a path or query that decodes to bytes that are not
// UTF-8 ("%E9", "%FF") is accepted too; the host is still decoded and checked.
// GLib's relaxed mode is not used: it ends the host at a ';', which a URL parser
// keeps as part of the host name.
std::expected<ParsedUrl, std::string> parse_url(const std::string& text) {
    // The parser reads a C string: with a NUL inside, it would see only the text before it.
    if (text.find('\0') != std::string::npos) return std::unexpected(std::string(kInvalidUrl));
    GError* error = nullptr;
    GUri* uri = g_uri_parse(text::with_stray_percents_escaped(text).c_str(), G_URI_FLAGS_ENCODED, &error);
    if (!uri) {
        std::string message = error ? error->message : std::string(kInvalidUrl);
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

}  // namespace zeld::platform
