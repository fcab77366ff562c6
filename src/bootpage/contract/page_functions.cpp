#include "bootpage/contract/page_functions.h"

#include <nlohmann/json.hpp>

#include "text/utf8.h"

namespace zeld::bootpage {
namespace {

// Bytes that are not UTF-8 (a system error text in another locale, say) become
// U+FFFD; the rest of the message stays as it is.
std::string json_string_literal(std::string_view message) {
    try {
        return nlohmann::json(text::decode_utf8_lossy(message)).dump();
    } catch (const nlohmann::json::exception&) {
        return std::string(kUnencodableMessageLiteral);
    }
}

}  // namespace

std::string page_function_call(std::string_view function_name, std::string_view message) {
    const std::string name(function_name);
    return name + " && " + name + "(" + json_string_literal(message) + ")";
}

}  // namespace zeld::bootpage
