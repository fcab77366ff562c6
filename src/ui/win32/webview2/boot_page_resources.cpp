/*
 * Answers requests for the boot page from embedded assets. A filter makes the web view raise an
 * event for addresses under the origin; the handler cuts the address down to a path, looks up the
 * asset and returns a response built by the environment of that moment. The command bridge uses
 * the same path check to judge where a message came from.
 */
#include "ui/win32/webview2/boot_page_resources.h"

#include <shlwapi.h>

#include <utility>

#include "bootpage/assets.h"
#include "platform/windows_support_win.h"
#include "ui/win32/webview2/com.h"
#include "ui/win32/webview2/handlers.h"

namespace zeld::ui::win32 {
namespace {

using platform::win::to_wide;

Com<ICoreWebView2WebResourceResponse> response_for(ICoreWebView2Environment* environment,
                                                   const std::optional<bootpage::BootPageResponse>& answer) {
    Com<ICoreWebView2WebResourceResponse> response;
    if (!answer) {
        environment->CreateWebResourceResponse(nullptr, 404, L"Not Found", L"", response.put());
        return response;
    }
    // The new stream comes with one reference, which put() takes over without adding another.
    // SHCreateMemStream copies the bytes, so the stream does not depend on `answer` staying alive.
    Com<IStream> content;
    *content.put() = ::SHCreateMemStream(reinterpret_cast<const BYTE*>(answer->content.data()),
                                         static_cast<UINT>(answer->content.size()));
    const std::string headers = "Content-Type: " + answer->content_type + "\r\nContent-Security-Policy: " +
                                std::string(answer->content_security_policy);
    environment->CreateWebResourceResponse(content.get(), 200, L"OK", to_wide(headers).c_str(),
                                           response.put());
    return response;
}

void answer_boot_page_request(ICoreWebView2WebResourceRequestedEventArgs* args, const std::string& origin,
                              ICoreWebView2Environment* environment) {
    Com<ICoreWebView2WebResourceRequest> request;
    LPWSTR uri = nullptr;
    if (!environment || FAILED(args->get_Request(request.put())) || FAILED(request->get_Uri(&uri))) return;
    const auto path = path_under(take_string(uri), origin);
    if (!path) return;
    const auto response = response_for(environment, bootpage::boot_page_response(*path));
    if (response) args->put_Response(response.get());
}

}  // namespace

std::optional<std::string> path_under(std::string_view url, const std::string& origin) {
    if (!url.starts_with(origin)) return std::nullopt;
    std::string_view rest = url.substr(origin.size());
    if (!rest.empty() && rest.front() != '/') return std::nullopt;
    rest = rest.substr(0, rest.find_first_of("?#"));
    // An owned copy, because callers pass a temporary string that is gone once their statement
    // ends.
    return std::string(rest);
}

void serve_boot_page(ICoreWebView2* web_view, const std::string& origin,
                     std::function<ICoreWebView2Environment*()> environment) {
    EventRegistrationToken token{};
    web_view->AddWebResourceRequestedFilter(to_wide(origin + "/*").c_str(),
                                            COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
    // The environment is fetched anew for each request, since the one in use at registration may
    // have been replaced.
    web_view->add_WebResourceRequested(
        WebResourceRequested::make([origin, environment = std::move(environment)](
                                       ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
            answer_boot_page_request(args, origin, environment());
            return S_OK;
        }).get(),
        &token);
}

}  // namespace zeld::ui::win32
