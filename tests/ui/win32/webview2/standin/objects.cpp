/*
 * Turns header text into ordered name and value pairs, answers the host's header calls from them,
 * and renders a response as JSON with its body in hex. HeaderList::parse builds the list; the
 * request and response header objects forward to its find, set, append and remove, so name
 * matching is decided in same_name alone. Response::to_json gathers status, headers and stream
 * bytes into one value. The two GetDeferral methods tie a Deferral to its event arguments, so that
 * completing it runs the callback stored there.
 */
#include "objects.h"

#include <cwctype>

namespace standin {
namespace {

// The sizes are compared first because std::equal with three iterators reads as many characters
// from b as a holds.
bool same_name(const std::wstring& a, const std::wstring& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](wchar_t x, wchar_t y) {
               return std::towlower(x) == std::towlower(y);
           });
}

// Drops blanks at both ends and the CR that parse leaves before LF: " text/html\r" has first 1 and
// last 9, giving the nine characters "text/html".
std::wstring trimmed(std::wstring text) {
    const auto first = text.find_first_not_of(L" \t");
    if (first == std::wstring::npos) return {};
    const auto last = text.find_last_not_of(L" \t\r");
    return text.substr(first, last - first + 1);
}

std::string hex_of(const std::string& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    // Unsigned, so that bytes from 0x80 up don't become negative indexes; 0x0A gives "0a".
    for (const unsigned char byte : bytes) {
        hex.push_back(kDigits[byte >> 4]);
        hex.push_back(kDigits[byte & 0xF]);
    }
    return hex;
}

// Every byte of `stream`, read from its start; the stream's position is kept.
std::string content_of(IStream* stream) {
    std::string bytes;
    if (!stream) return bytes;
    LARGE_INTEGER zero{};
    ULARGE_INTEGER previous{};
    // Seeking by zero from the current position only reports it, for the restore below.
    stream->Seek(zero, STREAM_SEEK_CUR, &previous);
    // Rewinds, since whoever filled the stream may have left its position at the end.
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    char chunk[4096];
    for (;;) {
        ULONG got = 0;
        const HRESULT read = stream->Read(chunk, sizeof chunk, &got);
        // Appended before the checks, so bytes delivered along with a failure are kept.
        bytes.append(chunk, got);
        if (FAILED(read) || got == 0) break;
    }
    LARGE_INTEGER back{};
    back.QuadPart = static_cast<LONGLONG>(previous.QuadPart);
    stream->Seek(back, STREAM_SEEK_SET, nullptr);
    return bytes;
}

}  // namespace

HeaderList HeaderList::parse(const std::wstring& text) {
    HeaderList list;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(L'\n', start);
        if (end == std::wstring::npos) end = text.size();
        const std::wstring line = text.substr(start, end - start);
        start = end + 1;
        // The first colon splits the line, so a value may hold colons itself; a line without one,
        // such as a blank line, is skipped.
        const auto colon = line.find(L':');
        if (colon == std::wstring::npos) continue;
        list.append(trimmed(line.substr(0, colon)), trimmed(line.substr(colon + 1)));
    }
    return list;
}

std::optional<std::wstring> HeaderList::find(const std::wstring& name) const {
    for (const auto& [key, value] : entries_)
        if (same_name(key, name)) return value;
    return std::nullopt;
}

// Removes every entry of that name before adding one, so duplicates collapse and the header moves
// to the end of the list.
void HeaderList::set(const std::wstring& name, const std::wstring& value) {
    remove(name);
    append(name, value);
}

void HeaderList::remove(const std::wstring& name) {
    std::erase_if(entries_, [&](const auto& entry) { return same_name(entry.first, name); });
}

nlohmann::json HeaderList::to_json() const {
    nlohmann::json list = nlohmann::json::array();
    // Pairs in an array rather than object members, so order and repeated names survive.
    for (const auto& [key, value] : entries_) list.push_back({utf8(key.c_str()), utf8(value.c_str())});
    return list;
}

HRESULT RequestHeaders::GetHeader(LPCWSTR name, LPWSTR* value) {
    // Must come before find, whose std::wstring parameter can't be built from null.
    if (!name) return E_INVALIDARG;
    const auto found = headers_.find(name);
    if (!found) return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
    return give_string(*found, value);
}

HRESULT RequestHeaders::Contains(LPCWSTR name, BOOL* value) {
    if (!name || !value) return E_POINTER;
    *value = headers_.find(name) ? TRUE : FALSE;
    return S_OK;
}

HRESULT RequestHeaders::SetHeader(LPCWSTR name, LPCWSTR value) {
    if (!name || !value) return E_INVALIDARG;
    headers_.set(name, value);
    return S_OK;
}

HRESULT RequestHeaders::RemoveHeader(LPCWSTR name) {
    if (!name) return E_INVALIDARG;
    headers_.remove(name);
    return S_OK;
}

HRESULT ResponseHeaders::AppendHeader(LPCWSTR name, LPCWSTR value) {
    if (!name || !value) return E_INVALIDARG;
    headers_.append(name, value);
    return S_OK;
}

HRESULT ResponseHeaders::Contains(LPCWSTR name, BOOL* value) {
    if (!name || !value) return E_POINTER;
    *value = headers_.find(name) ? TRUE : FALSE;
    return S_OK;
}

HRESULT ResponseHeaders::GetHeader(LPCWSTR name, LPWSTR* value) {
    if (!name) return E_INVALIDARG;
    const auto found = headers_.find(name);
    if (!found) return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
    return give_string(*found, value);
}

HRESULT Request::put_Uri(LPCWSTR uri) {
    if (!uri) return E_INVALIDARG;
    uri_ = uri;
    return S_OK;
}

HRESULT Request::put_Method(LPCWSTR method) {
    if (!method) return E_INVALIDARG;
    method_ = method;
    return S_OK;
}

nlohmann::json Response::to_json() const {
    return {{"status", status_},
            {"reason", utf8(reason_.c_str())},
            {"headers", headers_->list().to_json()},
            {"content_hex", hex_of(content_of(content_.get()))}};
}

HRESULT NewWindowArgs::GetDeferral(ICoreWebView2Deferral** deferral) {
    if (!deferral) return E_POINTER;
    if (deferred_) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    deferred_ = true;
    // Held by the lambda, this reference keeps the arguments alive until the deferral completes,
    // even after the event has returned.
    Ref<NewWindowArgs> self(this);
    return make<Deferral>([self] {
               if (self->on_complete_) std::exchange(self->on_complete_, nullptr)();
           })
        .give(deferral);
}

// Asking creates the response and stores it, so response() is no longer null afterwards and later
// calls give the same object.
HRESULT ResourceRequestedArgs::get_Response(ICoreWebView2WebResourceResponse** response) {
    if (!response) return E_POINTER;
    // The runtime makes an empty response when asked for one before it is set.
    if (!response_) response_ = make<Response>(nullptr, 200, L"OK", HeaderList{});
    return response_.give(response);
}

HRESULT ResourceRequestedArgs::put_Response(ICoreWebView2WebResourceResponse* response) {
    // Only this runtime's own responses (from CreateWebResourceResponse) are taken.
    response_ = Ref<Response>(static_cast<Response*>(response));
    return S_OK;
}

HRESULT ResourceRequestedArgs::GetDeferral(ICoreWebView2Deferral** deferral) {
    if (!deferral) return E_POINTER;
    if (deferred_) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    deferred_ = true;
    Ref<ResourceRequestedArgs> self(this);
    return make<Deferral>([self] {
               if (self->on_complete_) std::exchange(self->on_complete_, nullptr)();
           })
        .give(deferral);
}

HRESULT WebMessageArgs::TryGetWebMessageAsString(LPWSTR* text) {
    if (!text) return E_POINTER;
    *text = nullptr;
    // With exceptions turned off, malformed JSON yields a discarded value, which fails is_string
    // just as an object or number does.
    const auto message = nlohmann::json::parse(utf8(json_.c_str()), nullptr, false);
    if (!message.is_string()) return E_INVALIDARG;
    return give_string(wide(message.get<std::string>()), text);
}

}  // namespace standin
