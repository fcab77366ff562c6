// Feeds arbitrary addresses to the main window's navigation policy and checks it
// against a small model of an address's origin (RFC 3986 split; surrounding white
// space and control characters dropped; the host lower-cased and
// percent-decoded): an address is allowed only when its origin is the boot page's
// (zeld://localhost) or http or https on 127.0.0.1, and only http or https
// addresses are handed to the browser. A loopback address built from the input
// with a plain path is always allowed.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/navigation.h"
#include "fuzz_support.h"

namespace {

using zeld::fuzz::check;

using zeld::app::allow_navigation;
using zeld::app::NavigationDecision;

struct Origin {
    std::string scheme;
    std::string host;
};

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

int hex_value(char c) {
    if (is_digit(c)) return c - '0';
    if (lower(c) >= 'a' && lower(c) <= 'f') return lower(c) - 'a' + 10;
    return -1;
}

// Drops control characters and spaces around the address and ASCII white space
// inside it, as URL parsers do with addresses from outside.
std::string cleaned(std::string_view url) {
    while (!url.empty() && static_cast<unsigned char>(url.front()) <= ' ') url.remove_prefix(1);
    while (!url.empty() && static_cast<unsigned char>(url.back()) <= ' ') url.remove_suffix(1);
    std::string out;
    for (const char c : url) {
        if (c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') out.push_back(c);
    }
    return out;
}

std::string decoded_lower(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
            hex_value(text[i + 2]) >= 0) {
            out.push_back(lower(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]))));
            i += 2;
        } else {
            out.push_back(lower(text[i]));
        }
    }
    return out;
}

// The scheme and host of an address; nothing when it has no valid scheme or
// holds a NUL character.
std::optional<Origin> model_origin(std::string_view raw) {
    if (raw.find('\0') != std::string_view::npos) return std::nullopt;
    const std::string url = cleaned(raw);
    const std::size_t colon = url.find(':');
    if (colon == std::string::npos || colon == 0 || !is_alpha(url[0])) return std::nullopt;
    Origin origin;
    for (const char c : std::string_view(url).substr(0, colon)) {
        if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
        origin.scheme.push_back(lower(c));
    }
    std::string_view rest = std::string_view(url).substr(colon + 1);
    if (!rest.starts_with("//")) return origin;
    rest.remove_prefix(2);
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    if (authority.starts_with('[')) {
        const std::size_t bracket = authority.find(']');
        origin.host =
            bracket == std::string_view::npos ? "" : decoded_lower(authority.substr(0, bracket + 1));
    } else {
        origin.host = decoded_lower(authority.substr(0, authority.find(':')));
    }
    return origin;
}

bool is_web(const Origin& origin) { return origin.scheme == "http" || origin.scheme == "https"; }

// The boot page origins of the two web views: a scheme of WebKitGTK's own, and an
// internal host name on https for WebView2.
constexpr zeld::ui::BootPageOrigin kBootPageOrigins[] = {{"zeld", "localhost"}, {"https", "zeld.localhost"}};

bool may_be_shown(const Origin& origin, const zeld::ui::BootPageOrigin& boot_page) {
    return (is_web(origin) && origin.host == "127.0.0.1") ||
           (origin.scheme == boot_page.scheme && origin.host == boot_page.host);
}

// A path of unreserved characters taken from the input.
std::string plain_path(std::string_view bytes) {
    constexpr std::string_view kPathCharacters =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-._~/";
    std::string path = "/";
    for (const char c : bytes.substr(0, 64))
        path.push_back(kPathCharacters[static_cast<unsigned char>(c) % kPathCharacters.size()]);
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view url(reinterpret_cast<const char*>(data), size);
    const auto& boot_page = kBootPageOrigins[size % 3 == 0 ? 1 : 0];
    const NavigationDecision decision = allow_navigation(url, boot_page);
    const auto origin = model_origin(url);
    if (decision == NavigationDecision::Allow) check(origin && may_be_shown(*origin, boot_page));
    if (decision == NavigationDecision::DenyAndOpenInBrowser) check(origin && is_web(*origin));
    if (zeld::app::is_web_url(url)) check(origin && is_web(*origin));
    // A step through the history is decided as a load, except that it never
    // brings back the boot page.
    const NavigationDecision on_history =
        allow_navigation(url, boot_page, zeld::ui::NavigationCause::History);
    if (on_history == NavigationDecision::Allow) {
        check(decision == NavigationDecision::Allow && origin && is_web(*origin) &&
              origin->host == "127.0.0.1");
    } else if (on_history != decision) {
        check(decision == NavigationDecision::Allow && on_history == NavigationDecision::Deny && origin &&
              origin->scheme == boot_page.scheme && origin->host == boot_page.host);
    }

    const unsigned port = size == 0 ? 1 : 1 + (data[0] * 251u + static_cast<unsigned>(size)) % 65'535;
    const std::string scheme = size % 2 == 0 ? "http" : "https";
    const std::string loopback = scheme + "://127.0.0.1:" + std::to_string(port) + plain_path(url);
    check(allow_navigation(loopback, boot_page) == NavigationDecision::Allow);
    return 0;
}
