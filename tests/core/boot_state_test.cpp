/*
 * Runs transition() and to_text() over tables of states, events and exact results. A boot goes
 * Idle, Spawned, Bound, LoaderReady, HostDescribed, WsReady, Visible, and the port given with
 * Bound is carried to the end. A milestone out of that order gives Failed, with a reason that
 * quotes the state it was applied to. That quoted text has the same form the second table expects
 * of to_text(), so a change of the form has to be made in both tables.
 */
#include "core/boot_state.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/messages.h"

namespace zeld::core {
namespace {

using S = BootState;
using E = BootEvent;

// Builds the reason expected when an event does not fit the state: the shared prefix joined with
// the text of the state the event met. The rows write that text by hand instead of calling
// to_text(), so a wrong text cannot hide by being wrong on both sides.
std::string illegal(std::string_view from) {
    return messages::with_prefix(messages::kIllegalTransitionPrefix, from);
}

struct TransitionCase {
    const char* label;
    BootState from;
    BootEvent event;
    BootState expected;
};

TEST(BootStateTransition, Table) {
    const std::vector<TransitionCase> cases = {
        // The forward path, one milestone at a time; the port is carried along.
        {"idle spawns", S::Idle{}, E::Spawned{}, S::Spawned{}},
        {"spawned binds", S::Spawned{}, E::Bound{443}, S::Bound{443}},
        {"bound loader ready", S::Bound{443}, E::LoaderReady{}, S::LoaderReady{443}},
        {"host described", S::LoaderReady{443}, E::HostDescribed{}, S::HostDescribed{443}},
        {"ws ready", S::HostDescribed{443}, E::WsReady{}, S::WsReady{443}},
        {"visible", S::WsReady{443}, E::Visible{}, S::Visible{443}},
        {"port 0 carried", S::Bound{0}, E::LoaderReady{}, S::LoaderReady{0}},
        {"port 65535 carried", S::WsReady{65535}, E::Visible{}, S::Visible{65535}},
        {"port 0 bound", S::Spawned{}, E::Bound{0}, S::Bound{0}},
        // Failure is accepted everywhere and replaces an earlier reason.
        {"fail from idle", S::Idle{}, E::Failed{"x"}, S::Failed{"x"}},
        {"fail from visible", S::Visible{443}, E::Failed{"x"}, S::Failed{"x"}},
        {"fail replaces reason", S::Failed{"a"}, E::Failed{"b"}, S::Failed{"b"}},
        {"empty reason kept", S::Bound{1}, E::Failed{""}, S::Failed{""}},
        // Skipped, repeated, reversed milestones and milestones after the end.
        {"skip to bound", S::Idle{}, E::Bound{80}, S::Failed{illegal("Idle")}},
        {"repeat spawn", S::Spawned{}, E::Spawned{}, S::Failed{illegal("Spawned")}},
        {"reverse to spawned", S::Bound{443}, E::Spawned{}, S::Failed{illegal("Bound { port: 443 }")}},
        {"rebind", S::LoaderReady{8080}, E::Bound{1}, S::Failed{illegal("LoaderReady { port: 8080 }")}},
        {"skip host", S::LoaderReady{1}, E::WsReady{}, S::Failed{illegal("LoaderReady { port: 1 }")}},
        {"repeat host", S::HostDescribed{2}, E::HostDescribed{},
         S::Failed{illegal("HostDescribed { port: 2 }")}},
        {"skip visible", S::HostDescribed{3}, E::Visible{}, S::Failed{illegal("HostDescribed { port: 3 }")}},
        {"repeat ws", S::WsReady{4}, E::WsReady{}, S::Failed{illegal("WsReady { port: 4 }")}},
        {"after visible", S::Visible{5}, E::Visible{}, S::Failed{illegal("Visible { port: 5 }")}},
        {"after visible spawn", S::Visible{65535}, E::Spawned{},
         S::Failed{illegal("Visible { port: 65535 }")}},
        {"after failure", S::Failed{"a"}, E::Visible{}, S::Failed{illegal("Failed { reason: \"a\" }")}},
        {"after failure escapes", S::Failed{"say \"hi\"\\\n"}, E::Spawned{},
         S::Failed{illegal(R"(Failed { reason: "say \"hi\"\\\n" })")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The row is const, so the call cannot use up its starting state, unlike the loop in the
        // next test, which moves the state in.
        const BootState result = transition(c.from, c.event);
        EXPECT_EQ(result, c.expected) << "got " << to_text(result);
    }
}

TEST(BootStateTransition, ForwardPathEndsVisible) {
    // The default state has to be Idle for this path to work: the table above shows that Spawned
    // applied to Spawned or Bound already ends in Failed.
    BootState state;
    const std::vector<BootEvent> events = {E::Spawned{},       E::Bound{443}, E::LoaderReady{},
                                           E::HostDescribed{}, E::WsReady{},  E::Visible{}};
    // Each result is the next starting state, so one refused step spoils the rest: no milestone
    // leads out of Failed, and a later one only puts the earlier failure's text inside a new
    // reason.
    for (const auto& event : events) state = transition(std::move(state), event);
    EXPECT_EQ(state, BootState(S::Visible{443}));
}

struct TextCase {
    BootState state;
    std::string text;
};

TEST(BootStateText, Forms) {
    const std::vector<TextCase> cases = {
        {S::Idle{}, "Idle"},
        {S::Spawned{}, "Spawned"},
        {S::Bound{443}, "Bound { port: 443 }"},
        {S::LoaderReady{0}, "LoaderReady { port: 0 }"},
        {S::HostDescribed{65535}, "HostDescribed { port: 65535 }"},
        {S::WsReady{80}, "WsReady { port: 80 }"},
        {S::Visible{1}, "Visible { port: 1 }"},
        {S::Failed{"a"}, R"(Failed { reason: "a" })"},
        {S::Failed{""}, R"(Failed { reason: "" })"},
        {S::Failed{"C:\\dir \"x\""}, R"(Failed { reason: "C:\\dir \"x\"" })"},
        {S::Failed{"a\nb\rc\td"}, R"(Failed { reason: "a\nb\rc\td" })"},
        {S::Failed{std::string("nul\0esc\x1b del\x7f", 13)},
         R"(Failed { reason: "nul\0esc\u{1b} del\u{7f}" })"},
        {S::Failed{"\xC2\x85 next line"}, R"(Failed { reason: "\u{85} next line" })"},
        {S::Failed{"caf\xC3\xA9 \xE2\x82\xAC 'q'"}, "Failed { reason: \"caf\xC3\xA9 \xE2\x82\xAC 'q'\" }"},
        {S::Failed{"bad \xFF byte"}, R"(Failed { reason: "bad \xff byte" })"},
        // An overlong form, a surrogate and a code point above U+10FFFF: byte by byte.
        {S::Failed{"\xE0\x80\x80 \xED\xA0\x80 \xF4\x90\x80\x80"},
         R"(Failed { reason: "\xe0\x80\x80 \xed\xa0\x80 \xf4\x90\x80\x80" })"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(to_text(c.state), c.text);
    }
}

}  // namespace
}  // namespace zeld::core
