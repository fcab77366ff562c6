#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace zeld::core {

// How far one boot has got. The variants are listed in progress order; the last
// five milestones carry the loopback port the sidecar announced. Only
// `transition` moves a boot from one state to the next.
struct BootState {
    struct Idle {
        bool operator==(const Idle&) const = default;
    };
    struct Spawned {
        bool operator==(const Spawned&) const = default;
    };
    struct Bound {
        std::uint16_t port;
        bool operator==(const Bound&) const = default;
    };
    struct LoaderReady {
        std::uint16_t port;
        bool operator==(const LoaderReady&) const = default;
    };
    struct HostDescribed {
        std::uint16_t port;
        bool operator==(const HostDescribed&) const = default;
    };
    struct WsReady {
        std::uint16_t port;
        bool operator==(const WsReady&) const = default;
    };
    struct Visible {
        std::uint16_t port;
        bool operator==(const Visible&) const = default;
    };
    struct Failed {
        std::string reason;
        bool operator==(const Failed&) const = default;
    };

    using Value = std::variant<Idle, Spawned, Bound, LoaderReady, HostDescribed, WsReady, Visible, Failed>;

    BootState() = default;
    template <class V>
    requires std::is_constructible_v<Value, V&&> BootState(V&& value) : value(std::forward<V>(value)) {}

    template <class V>
    bool is() const {
        return std::holds_alternative<V>(value);
    }

    bool operator==(const BootState&) const = default;

    Value value;
};

// One milestone of a boot, the input of `transition`.
struct BootEvent {
    struct Spawned {};
    struct Bound {
        std::uint16_t port;
    };
    struct LoaderReady {};
    struct HostDescribed {};
    struct WsReady {};
    struct Visible {};
    struct Failed {
        std::string reason;
    };

    using Value = std::variant<Spawned, Bound, LoaderReady, HostDescribed, WsReady, Visible, Failed>;

    template <class V>
    requires std::is_constructible_v<Value, V&&> BootEvent(V&& value) : value(std::forward<V>(value)) {}

    Value value;
};

// The next state: `Failed` events are accepted in every state; every other event
// only in the state directly before its milestone. Any other pair gives `Failed`
// with the illegal-transition reason naming the current state. Never fails.
BootState transition(BootState current, BootEvent event);

// The text form of a state: `Idle`, `Bound { port: 443 }`, `Failed { reason: "a" }`.
std::string to_text(const BootState& state);

// `text` in double quotes with backslash escapes: \" \\ \n \r \t \0, \u{..} for
// other control characters, \x.. for bytes that are not valid UTF-8.
std::string quoted(std::string_view text);

}  // namespace zeld::core
