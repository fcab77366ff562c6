/*
 * Answers WebKitGTK requests for the boot page's scheme from content held in memory. A request's
 * address is parsed and its host checked, then its path selects a response; without one, the
 * request ends in a not-found error. A response goes out as a memory stream with its content type
 * and content security policy. Registration connects the scheme to this path and must come before
 * a view loads such an address.
 */
#include "ui/gtk/boot_page_scheme.h"

#include <libsoup/soup.h>

#include <optional>

namespace zeld::ui::gtk {
namespace {

void answer_not_found(WebKitURISchemeRequest* request) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s",
                                webkit_uri_scheme_request_get_uri(request));
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

// Only zeld://localhost/<path> names an asset; any other host names nothing.
std::optional<bootpage::BootPageResponse> response_for(WebKitURISchemeRequest* request) {
    GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_NONE, nullptr);
    if (!uri) return std::nullopt;
    std::optional<bootpage::BootPageResponse> response;
    const char* host = g_uri_get_host(uri);
    // The host can be null, which has to be ruled out before the comparison; case is ignored, as
    // usual for host names.
    if (host && g_ascii_strcasecmp(host, std::string(kBootPageHost).c_str()) == 0) {
        // The path string belongs to `uri`, so the lookup has to finish before the unref below.
        response = bootpage::boot_page_response(g_uri_get_path(uri));
    }
    g_uri_unref(uri);
    return response;
}

void handle_request(WebKitURISchemeRequest* request, gpointer) {
    auto response = response_for(request);
    if (!response) return answer_not_found(request);
    answer_with(request, *std::move(response));
}

}  // namespace

std::string embedded_url(std::string_view relative) { return boot_page_url(kBootPageOrigin, relative); }

void answer_with(WebKitURISchemeRequest* request, bootpage::BootPageResponse response) {
    // Taken before the move on the next line, which leaves the size of response.content
    // unspecified.
    const auto length = static_cast<gint64>(response.content.size());
    // The bytes must outlive this call because WebKit reads the stream later. The heap string
    // holds them without another copy of the content, and the free function deletes it when the
    // last reference to the GBytes goes.
    auto* owned = new std::string(std::move(response.content));
    GBytes* bytes = g_bytes_new_with_free_func(
        owned->data(), owned->size(), [](gpointer data) { delete static_cast<std::string*>(data); }, owned);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    // The stream keeps its own reference, so dropping ours does not free the content.
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* answer = webkit_uri_scheme_response_new(stream, length);
    g_object_unref(stream);
    webkit_uri_scheme_response_set_content_type(answer, response.content_type.c_str());
    webkit_uri_scheme_response_set_status(answer, 200, nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy",
                                std::string(response.content_security_policy).c_str());
    soup_message_headers_append(headers, "Content-Type", response.content_type.c_str());
    webkit_uri_scheme_response_set_http_headers(answer, headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, answer);
    g_object_unref(answer);
}

void register_boot_page_scheme(WebKitWebContext* context) {
    const std::string scheme(kBootPageScheme);
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), handle_request, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    // Marked secure so that WebKit does not treat content from this scheme as insecure mixed
    // content.
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
}

}  // namespace zeld::ui::gtk
