#include <glib.h>

#include "platform/url.h"

namespace zeld::platform {

namespace {

std::string ascii_lower(std::string text) {
    for (char& c : text) c = static_cast<char>(g_ascii_tolower(c));
    return text;
}

}  // namespace

std::expected<ParsedUrl, std::string> parse_url(const std::string& text) {
    GError* error = nullptr;
    GUri* uri = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, &error);
    if (!uri) {
        std::string message = error ? error->message : "invalid URL";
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
