#include <windows.h>
// windows.h first: urlmon.h needs its types.
#include <urlmon.h>

#include <cwctype>

#include "platform/system_error.h"
#include "platform/url.h"
#include "platform/windows_support_win.h"
#include "text/percent_escapes.h"

namespace zeld::platform {

namespace {

// A COM string from IUri, freed when it goes away.
class UriText {
public:
    ~UriText() { ::SysFreeString(text_); }
    BSTR* out() { return &text_; }
    std::string lower_utf8() const {
        std::wstring wide = text_ ? std::wstring(text_, ::SysStringLen(text_)) : std::wstring();
        for (wchar_t& c : wide) {
            if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
        }
        return win::to_utf8(wide);
    }

private:
    BSTR text_ = nullptr;
};

}  // namespace

std::expected<ParsedUrl, std::string> parse_url(const std::string& text) {
    // The parser reads a C string: with a NUL inside, it would see only the text before it.
    if (text.find('\0') != std::string::npos) return std::unexpected(std::string(kInvalidUrl));
    using CreateUriFunction = HRESULT(WINAPI*)(LPCWSTR, DWORD, DWORD_PTR, IUri**);
    static const auto create_uri = win::system_function<CreateUriFunction>(L"urlmon.dll", "CreateUri");
    if (!create_uri) return std::unexpected(SystemError::from_code(ERROR_PROC_NOT_FOUND).text());
    IUri* uri = nullptr;
    const HRESULT created = create_uri(win::to_wide(text::with_stray_percents_escaped(text)).c_str(),
                                       Uri_CREATE_CANONICALIZE, 0, &uri);
    if (FAILED(created) || uri == nullptr) return std::unexpected(SystemError::from_code(created).text());
    ParsedUrl parsed;
    UriText scheme;
    UriText host;
    if (SUCCEEDED(uri->GetSchemeName(scheme.out()))) parsed.scheme = scheme.lower_utf8();
    if (SUCCEEDED(uri->GetHost(host.out()))) parsed.host = host.lower_utf8();
    BOOL has_port = FALSE;
    DWORD port = 0;
    // IUri reports a scheme's default port too; only a written one counts.
    if (SUCCEEDED(uri->HasProperty(Uri_PROPERTY_PORT, &has_port)) && has_port &&
        SUCCEEDED(uri->GetPort(&port)) && port <= 65535) {
        BSTR authority = nullptr;
        if (SUCCEEDED(uri->GetAuthority(&authority)) && authority) {
            const std::wstring written(authority, ::SysStringLen(authority));
            const auto colon = written.rfind(L':');
            const auto bracket = written.rfind(L']');
            if (colon != std::wstring::npos && (bracket == std::wstring::npos || colon > bracket))
                parsed.port = static_cast<std::uint16_t>(port);
        }
        ::SysFreeString(authority);
    }
    uri->Release();
    return parsed;
}

}  // namespace zeld::platform
