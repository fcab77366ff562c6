/*
 * Moves a boot from milestone to milestone and writes its states as text. transition picks a rule
 * by the event, then checks the current state against it. A pair that does not fit becomes a
 * Failed state whose reason is built from to_text, and to_text passes a Failed reason through
 * quoted. A further illegal event after a failure therefore nests the earlier reason, escaped once
 * more.
 */
#include "core/boot_state.h"

#include <cstdio>

#include "core/messages.h"
#include "text/utf8.h"

namespace zeld::core {

namespace {

// Merges several lambdas into one visitor. The using declaration puts their call operators in one
// overload set; without it the call would be ambiguous.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};

BootState illegal_from(const BootState& current) {
    return BootState::Failed{messages::with_prefix(messages::kIllegalTransitionPrefix, to_text(current))};
}

// The milestone after `From`, carrying its port over; any other state is illegal.
template <class From, class To>
BootState advance(const BootState& current) {
    if (const auto* from = std::get_if<From>(&current.value)) return To{from->port};
    return illegal_from(current);
}

// Lowercase digits without padding: 10 gives "a", not "0a".
std::string hex(unsigned value) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%x", value);
    return buffer;
}

bool is_control(char32_t code) { return code < 0x20 || (code >= 0x7F && code <= 0x9F); }

}  // namespace

BootState transition(BootState current, BootEvent event) {
    return std::visit(
        Overloaded{
            [&](BootEvent::Failed& failed) -> BootState {
                // The current state is not consulted, so a later failure replaces the reason of an
                // earlier one.
                return BootState::Failed{std::move(failed.reason)};
            },
            [&](BootEvent::Spawned&) -> BootState {
                return current.is<BootState::Idle>() ? BootState(BootState::Spawned{})
                                                     : illegal_from(current);
            },
            [&](BootEvent::Bound& bound) -> BootState {
                return current.is<BootState::Spawned>() ? BootState(BootState::Bound{bound.port})
                                                        : illegal_from(current);
            },
            [&](BootEvent::LoaderReady&) {
                // Bound with port 443 becomes LoaderReady with port 443; from Idle the same event
                // gives Failed.
                return advance<BootState::Bound, BootState::LoaderReady>(current);
            },
            [&](BootEvent::HostDescribed&) {
                return advance<BootState::LoaderReady, BootState::HostDescribed>(current);
            },
            [&](BootEvent::WsReady&) {
                return advance<BootState::HostDescribed, BootState::WsReady>(current);
            },
            [&](BootEvent::Visible&) { return advance<BootState::WsReady, BootState::Visible>(current); },
        },
        event.value);
}

std::string to_text(const BootState& state) {
    const auto with_port = [](std::string_view name, std::uint16_t port) {
        return std::string(name) + " { port: " + std::to_string(port) + " }";
    };
    // There is no catch-all branch, so a state added to the variant does not compile until it gets
    // its text here.
    return std::visit(
        Overloaded{
            [](const BootState::Idle&) { return std::string("Idle"); },
            [](const BootState::Spawned&) { return std::string("Spawned"); },
            [&](const BootState::Bound& s) { return with_port("Bound", s.port); },
            [&](const BootState::LoaderReady& s) { return with_port("LoaderReady", s.port); },
            [&](const BootState::HostDescribed& s) { return with_port("HostDescribed", s.port); },
            [&](const BootState::WsReady& s) { return with_port("WsReady", s.port); },
            [&](const BootState::Visible& s) { return with_port("Visible", s.port); },
            [](const BootState::Failed& s) { return "Failed { reason: " + core::quoted(s.reason) + " }"; },
        },
        state.value);
}

std::string quoted(std::string_view text) {
    std::string out = "\"";
    std::size_t i = 0;
    while (i < text.size()) {
        const auto decoded = zeld::text::code_point_at(text, i);
        // An invalid byte is escaped alone and skipped alone, so decoding resumes at the very next
        // byte. The cast to unsigned char keeps byte 0xFF as \xff; a signed char would be
        // sign-extended to ffffffff.
        if (!decoded) {
            out += "\\x" + hex(static_cast<unsigned char>(text[i]));
            ++i;
            continue;
        }
        const auto [code, length] = *decoded;
        switch (code) {
            case U'"':
                out += "\\\"";
                break;
            case U'\\':
                out += "\\\\";
                break;
            case U'\n':
                out += "\\n";
                break;
            case U'\r':
                out += "\\r";
                break;
            case U'\t':
                out += "\\t";
                break;
            case U'\0':
                out += "\\0";
                break;
            default:
                if (is_control(code))
                    out += "\\u{" + hex(static_cast<unsigned>(code)) + "}";
                else
                    out.append(text.substr(i, length));
        }
        // The length counts bytes, not characters, so this lands on the start of the next code
        // point.
        i += length;
    }
    out += '"';
    return out;
}

}  // namespace zeld::core
