#include "bootpage/scheme.h"

#include <libsoup/soup.h>

#include "bootpage/assets.h"

namespace zeld::bootpage {
namespace {

void answer_not_found(WebKitURISchemeRequest* request) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s",
                                webkit_uri_scheme_request_get_uri(request));
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

// Only zeld://localhost/<key> names an asset; any other host names nothing.
std::optional<EmbeddedAsset> requested_asset(WebKitURISchemeRequest* request) {
    GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_NONE, nullptr);
    if (!uri) return std::nullopt;
    std::optional<EmbeddedAsset> asset;
    const char* host = g_uri_get_host(uri);
    if (host && g_ascii_strcasecmp(host, std::string(kHost).c_str()) == 0) {
        std::string path = g_uri_get_path(uri);
        if (path.empty() || path == "/") path = "/index.html";
        asset = find_asset(path);
    }
    g_uri_unref(uri);
    return asset;
}

void handle_request(WebKitURISchemeRequest* request, gpointer) {
    const auto asset = requested_asset(request);
    if (!asset) return answer_not_found(request);
    auto content = asset_content(*asset);
    if (!content) return answer_not_found(request);
    answer_with(request, *asset, std::move(*content));
}

}  // namespace

std::string embedded_url(std::string_view relative) {
    while (relative.starts_with('/')) relative.remove_prefix(1);
    return std::string(kScheme) + "://" + std::string(kHost) + "/" + std::string(relative);
}

void answer_with(WebKitURISchemeRequest* request, const EmbeddedAsset& asset, std::string content) {
    const auto length = static_cast<gint64>(content.size());
    auto* owned = new std::string(std::move(content));
    GBytes* bytes = g_bytes_new_with_free_func(
        owned->data(), owned->size(), [](gpointer data) { delete static_cast<std::string*>(data); }, owned);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);

    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
    g_object_unref(stream);
    const std::string mime(asset.mime_type);
    webkit_uri_scheme_response_set_content_type(response, (mime + "; charset=utf-8").c_str());
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy",
                                std::string(asset.content_security_policy).c_str());
    soup_message_headers_append(headers, "Content-Type", (mime + "; charset=utf-8").c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

void register_boot_page_scheme(WebKitWebContext* context) {
    const std::string scheme(kScheme);
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), handle_request, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
}

}  // namespace zeld::bootpage
