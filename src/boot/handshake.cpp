/*
 * Checks over HTTP that the announced port belongs to the sidecar, serves the expected index,
 * accepts the token and reports its client ready. Each check stands alone, keeps no state between
 * calls and returns its first lasting failure as a DesktopError. The owner check has to come
 * before the others, because they send requests, and in two cases the token or nonce, to that
 * port. Answers in JSON pass through a depth-limited parse before any member is read.
 */
#include "boot/handshake.h"

#include <nlohmann/json.hpp>
#include <thread>

#include "http/client.h"
#include "platform/environment.h"

namespace zeld::boot {

namespace {

constexpr std::uint16_t kStatusOk = 200;
constexpr std::uint16_t kStatusUnauthorized = 401;

// An edit that changes the length of either literal stops the build here; one that keeps the
// length does not.
static_assert(kHostDescribeRequestBody.size() == 86);
static_assert(kBootMarker.size() == 12);

// A reading pass that builds nothing and stops at the first array or object
// nested deeper than kMaxAnswerDepth, so that a deep answer is refused before it
// costs memory.
class NestingLimit final : public nlohmann::json_sax<nlohmann::json> {
public:
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool key(string_t&) override { return true; }
    bool start_object(std::size_t) override { return enter(); }
    bool end_object() override { return leave(); }
    bool start_array(std::size_t) override { return enter(); }
    bool end_array() override { return leave(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception&) override {
        return false;
    }

private:
    // Returning false makes the parser stop at once. With a limit of 128, the 128th open array or
    // object is accepted and the 129th ends the pass. Siblings do not add up, since leave() takes
    // each closed one off again.
    bool enter() { return ++depth_ <= kMaxAnswerDepth; }
    bool leave() {
        --depth_;
        return true;
    }

    std::size_t depth_ = 0;
};

// The body as one JSON value (white space around it allowed) nested at most
// kMaxAnswerDepth deep; discarded otherwise.
nlohmann::json parse_whole_json(const std::string& body) {
    NestingLimit limit;
    // The text is read twice: this pass refuses malformed or too deep input without building
    // values, and only then does the second pass build the tree. Both report failure as a
    // discarded value, which callers must test for before reading members.
    if (!nlohmann::json::sax_parse(body, &limit)) return nlohmann::json(nlohmann::json::value_t::discarded);
    return nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
}

// The type is tested first because get<bool>() throws on a value that is not a boolean. The number
// 1 and the string "true" therefore count as false.
bool is_literal_true(const nlohmann::json& value) { return value.is_boolean() && value.get<bool>(); }

// `object[name]` when `object` is an object that has that member; null otherwise.
const nlohmann::json* member(const nlohmann::json& object, const char* name) {
    if (!object.is_object()) return nullptr;
    const auto found = object.find(name);
    // The pointer leads into `object`, so it is valid only while that value lives unchanged;
    // callers keep the parsed answer in a local for as long as they use it.
    return found == object.end() ? nullptr : &*found;
}

bool host_describe_ok(const std::string& body) {
    const nlohmann::json answer = parse_whole_json(body);
    if (answer.is_discarded()) return false;
    // A missing level gives null and ends in false: {"result":{"ok":true}} passes, while
    // {"ok":true} and {"result":true} do not.
    const nlohmann::json* result = member(answer, "result");
    const nlohmann::json* ok = result ? member(*result, "ok") : nullptr;
    return ok && is_literal_true(*ok);
}

bool reports_ready(const std::string& body) {
    const nlohmann::json answer = parse_whole_json(body);
    if (answer.is_discarded()) return false;
    const nlohmann::json* ready = member(answer, "ready");
    return ready && is_literal_true(*ready);
}

// A failure that more waiting would not mend is not listed here; it travels as the error of the
// surrounding expected.
enum class PollOutcome { Ready, NotYet };

std::expected<PollOutcome, core::DesktopError> poll_client_status(std::uint16_t port,
                                                                  std::string_view nonce) {
    const auto response = http::http_request("GET", port, kStatusPath, {{kNonceHeader, nonce}}, std::nullopt,
                                             kClientReadyPollTimeoutSeconds);
    if (!response) return PollOutcome::NotYet;  // the server may not be listening yet
    // A nonce that the server keeps refusing thus ends in the client-not-ready timeout, not in an
    // immediate status error.
    if (response->status == kStatusUnauthorized) return PollOutcome::NotYet;
    if (response->status != kStatusOk)
        return std::unexpected(core::DesktopError::index_status(response->status));
    return reports_ready(response->body) ? PollOutcome::Ready : PollOutcome::NotYet;
}

}  // namespace

std::expected<void, core::DesktopError> check_port_owner(std::uint16_t port, const ListenerLookup& lookup,
                                                         std::chrono::milliseconds grace) {
    // The lookup comes before the deadline test, so even a zero grace gets one lookup. The
    // defaults of 2000 ms and 20 ms allow about 100.
    const auto deadline = std::chrono::steady_clock::now() + grace;
    for (;;) {
        const auto owner = lookup();
        if (!owner) return std::unexpected(core::DesktopError::listener_unchecked(port, owner.error()));
        switch (*owner) {
            case platform::ListenerOwner::Listed:
            case platform::ListenerOwner::Unnamed:  // nothing to judge by: Wine
                return {};
            case platform::ListenerOwner::Other:
                return std::unexpected(core::DesktopError::foreign_listener(port));
            case platform::ListenerOwner::Nobody:
                // Leaves only the switch: this is the one answer that leads to another lookup, as
                // the other cases return.
                break;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return std::unexpected(core::DesktopError::no_listener(port));
        std::this_thread::sleep_for(kListenerPollInterval);
    }
}

std::expected<void, core::DesktopError> check_index(std::uint16_t port) {
    const auto response = http::http_request("GET", port, kIndexPath, {}, std::nullopt, kIndexTimeoutSeconds);
    if (!response) return std::unexpected(response.error());
    if (response->status != kStatusOk)
        return std::unexpected(core::DesktopError::index_status(response->status));
    // A plain substring search over the whole body: the marker counts wherever it stands, and the
    // page is not parsed.
    if (response->body.find(kBootMarker) == std::string::npos) {
        return std::unexpected(core::DesktopError::missing_boot_marker(kBootMarker));
    }
    return {};
}

std::expected<void, core::DesktopError> describe_host(std::uint16_t port, std::string_view token) {
    const auto response = http::http_request("POST", port, kHostDescribePath,
                                             {{"Content-Type", "application/json"}, {kTokenHeader, token}},
                                             kHostDescribeRequestBody, kHostDescribeTimeoutSeconds);
    if (!response) return std::unexpected(response.error());
    // The status is tested before the body, so an error answer is reported by its status even when
    // its body is not JSON.
    if (response->status != kStatusOk)
        return std::unexpected(core::DesktopError::index_status(response->status));
    if (!host_describe_ok(response->body)) return std::unexpected(core::DesktopError::host_describe_not_ok());
    return {};
}

bool client_ready_fault_requested() {
    const auto value = platform::environment_text(kBootFaultVariable);
    return value && *value == kClientReadyFaultValue;
}

std::expected<void, core::DesktopError> wait_for_client_ready(std::uint16_t port, std::string_view nonce,
                                                              std::chrono::milliseconds limit) {
    // The limit bounds when a new attempt may start, not how long the last one takes. With the
    // default 15 s, a poll begun at 14.9 s that uses its whole 2 s timeout ends near 16.9 s, and
    // if it finds the client ready it still succeeds.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto outcome = poll_client_status(port, nonce);
        if (!outcome) return std::unexpected(outcome.error());
        if (*outcome == PollOutcome::Ready) return {};
        if (std::chrono::steady_clock::now() >= deadline)
            return std::unexpected(core::DesktopError::client_not_ready());
        std::this_thread::sleep_for(kClientReadyPollInterval);
    }
}

}  // namespace zeld::boot
