/*
 * Puts together the environment the sidecar starts with and makes the random text used as a
 * secret. shell_set_variables builds the explicit variables, and sidecar_environment later puts
 * the allow-listed variables of this process in front of them. Where both name the same variable
 * the explicit one wins.
 */
#include "sidecar/launch_environment.h"

#include <algorithm>
#include <cstddef>
#include <system_error>

#include "paths/paths.h"
#include "platform/random.h"
#include "text/utf8.h"

namespace zeld::sidecar {

namespace {

constexpr std::size_t kTokenBytes = 32;

// Names are compared exactly, so http_proxy and HTTP_PROXY count as two variables.
bool is_explicit(const std::vector<std::pair<std::string, std::string>>& explicit_env,
                 std::string_view name) {
    return std::ranges::any_of(explicit_env, [&](const auto& entry) { return entry.first == name; });
}

// `path` made absolute against this process's working folder; unchanged when the
// working folder cannot be told.
std::filesystem::path absolute_or_unchanged(const std::filesystem::path& path) {
    std::error_code error;
    auto absolute = std::filesystem::absolute(path, error);
    return error ? path : absolute;
}

}  // namespace

std::string random_hex_token() {
    std::array<std::byte, kTokenBytes> bytes{};
    // The array starts as zeros, so going on after a failure could hand out a predictable token;
    // throwing prevents that.
    if (auto filled = platform::fill_random(bytes); !filled) {
        throw std::system_error(filled.error().code(), std::generic_category(), "random generator failed");
    }
    constexpr std::string_view kDigits = "0123456789abcdef";
    std::string token;
    token.reserve(kTokenBytes * 2);
    for (const std::byte byte : bytes) {
        const auto value = std::to_integer<unsigned>(byte);
        // The high half of the byte comes first: 0xA7 gives 10 and 7, written as a7.
        token.push_back(kDigits[value >> 4]);
        token.push_back(kDigits[value & 0x0F]);
    }
    return token;
}

std::pair<std::string, std::string> sidecar_home_variable(const std::filesystem::path& data_home) {
    return {std::string(paths::kDataHomeVariable), text::path_text(absolute_or_unchanged(data_home))};
}

std::vector<std::pair<std::string, std::string>> shell_set_variables(const std::filesystem::path& entry,
                                                                     const std::filesystem::path& data_home,
                                                                     const std::string& token,
                                                                     const std::string& nonce) {
    std::vector<std::pair<std::string, std::string>> variables = {
        sidecar_home_variable(data_home),
        {"ZEL_DESKTOP_TOKEN", token},
        {"ZEL_DESKTOP_BOOTSTRAP_NONCE", nonce},
    };
    // For /opt/app/lib/bin.js this is /opt/app, so /opt/app/node_modules is looked for. A path as
    // short as lib/bin.js has no grandparent and gets no NODE_PATH.
    const auto grandparent = entry.parent_path().parent_path();
    std::error_code error;
    // With an error code the test answers false instead of throwing, so an unreadable folder
    // counts as absent.
    if (!grandparent.empty() && std::filesystem::is_directory(grandparent / "node_modules", error)) {
        variables.emplace_back("NODE_PATH", text::path_text(grandparent / "node_modules"));
    }
    return variables;
}

std::vector<std::pair<std::string, std::string>> sidecar_environment(
    const std::vector<std::pair<std::string, std::string>>& explicit_env) {
    std::vector<std::pair<std::string, std::string>> environment;
    for (const std::string_view name : SIDECAR_ENV_ALLOW_LIST) {
        // Skipped here because the explicit value is added below; otherwise the name would appear
        // twice.
        if (is_explicit(explicit_env, name)) continue;
        const std::string name_text(name);
        // A string_view need not end in a null character, so the name is copied before it is
        // passed as a C string.
        const auto value = paths::env_text(name_text.c_str());
        if (value && !value->empty()) environment.emplace_back(name_text, *value);
    }
    environment.insert(environment.end(), explicit_env.begin(), explicit_env.end());
    return environment;
}

}  // namespace zeld::sidecar
