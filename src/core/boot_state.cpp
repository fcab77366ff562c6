#include "core/boot_state.h"

#include <cstdio>

#include "core/messages.h"

namespace zeld::core {

namespace {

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

std::string hex(unsigned value) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%x", value);
    return buffer;
}

// Decodes the well-formed UTF-8 sequence at `text[i]`: its code point and length,
// or length 0 when the bytes there are not well-formed.
std::pair<char32_t, std::size_t> decode_utf8(std::string_view text, std::size_t i) {
    const auto byte = [&](std::size_t k) -> unsigned { return static_cast<unsigned char>(text[k]); };
    const unsigned lead = byte(i);
    if (lead < 0x80) return {lead, 1};
    std::size_t length = 0;
    char32_t code = 0;
    char32_t minimum = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, code = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, code = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, code = lead & 0x07, minimum = 0x10000;
    } else {
        return {0, 0};
    }
    if (i + length > text.size()) return {0, 0};
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return {0, 0};
        code = (code << 6) | (byte(i + k) & 0x3F);
    }
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return {0, 0};
    return {code, length};
}

bool is_control(char32_t code) { return code < 0x20 || (code >= 0x7F && code <= 0x9F); }

}  // namespace

BootState transition(BootState current, BootEvent event) {
    return std::visit(
        Overloaded{
            [&](BootEvent::Failed& failed) -> BootState {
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
        const auto [code, length] = decode_utf8(text, i);
        if (length == 0) {
            out += "\\x" + hex(static_cast<unsigned char>(text[i]));
            ++i;
            continue;
        }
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
        i += length;
    }
    out += '"';
    return out;
}

}  // namespace zeld::core
