/*
 * Tests the checks a boot makes against a freshly started sidecar: who owns its port, whether its
 * index page and host description are right, and whether the desktop client has become ready. Most
 * tests run the real HTTP code against a loopback server with canned raw answers, then compare
 * both the outcome text and the exact request bytes the server recorded. The single-shot checks
 * must send one request, while the wait for readiness polls until a verdict or its deadline.
 * Further tests bound the time a slow answer may take and the memory a deeply nested one may cost.
 */
#include "boot/handshake.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>

#include "../http/loopback_server.h"

namespace zeld::boot {
namespace {

using namespace std::chrono_literals;
using testing::LoopbackServer;
using Kind = core::DesktopError::Kind;

// Sends neither Content-Length nor chunked coding, so by the rules of HTTP the body runs until the
// connection closes. Cases that need other framing spell out the whole response themselves.
std::string http_answer(int status, std::string_view body) {
    return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: text/plain\r\n\r\n" +
           std::string(body);
}

// Folds success and failure into one string, so a table needs a single outcome column and a
// mismatch prints the actual error text.
std::string error_message(const std::expected<void, core::DesktopError>& result) {
    return result ? "success" : result.error().message();
}

// Each case: the server's whole answer and the outcome, as the failure text
// ("success" when the step passes).
struct AnswerCase {
    const char* name;
    std::string response;
    std::string outcome;
};

TEST(CheckIndex, JudgesStatusAndBootMarker) {
    // 3 MiB of filler keeps the page below the 4 MB limit while putting the marker at its very
    // end, so a search of just the beginning would fail. The "too large" case puts 4 MiB before
    // the marker and must fail on size instead.
    const std::string huge_page = std::string(3 * 1024 * 1024, 'p') + "__ZEL_BOOT__";
    const AnswerCase cases[] = {
        {"marker in a page", http_answer(200, "<html><script>window.__ZEL_BOOT__=1</script></html>"),
         "success"},
        {"body is exactly the marker", http_answer(200, "__ZEL_BOOT__"), "success"},
        {"marker at the end of megabytes", http_answer(200, huge_page), "success"},
        {"marker split across chunks",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n6\r\n__ZEL_\r\n6\r\nBOOT__\r\n0\r\n\r\n",
         "success"},
        {"marker missing", http_answer(200, "<html></html>"),
         "index response is missing the __ZEL_BOOT__ marker"},
        {"marker in lower case", http_answer(200, "__zel_boot__"),
         "index response is missing the __ZEL_BOOT__ marker"},
        {"marker only in a header", "HTTP/1.1 200 OK\r\nX-Marker: __ZEL_BOOT__\r\n\r\nbody",
         "index response is missing the __ZEL_BOOT__ marker"},
        {"marker broken by an invalid byte",
         http_answer(200,
                     "__ZEL_\xff"
                     "BOOT__"),
         "index response is missing the __ZEL_BOOT__ marker"},
        {"not found", http_answer(404, "__ZEL_BOOT__"), "index health check returned HTTP 404"},
        {"no content", http_answer(204, ""), "index health check returned HTTP 204"},
        {"not HTTP", "garbage without an empty line", "invalid HTTP response"},
        {"too large", http_answer(200, std::string(4 * 1024 * 1024, 'x') + "__ZEL_BOOT__"),
         "HTTP response exceeded 4MB"},
    };
    for (const auto& [name, response, outcome] : cases) {
        LoopbackServer server(LoopbackServer::always(response));
        EXPECT_EQ(error_message(check_index(server.port())), outcome) << name;
        // One request per case, so neither a bad status nor a malformed answer is retried. ASSERT
        // guards the call to front() below against an empty list.
        ASSERT_EQ(server.requests().size(), 1u) << name;
        EXPECT_EQ(server.requests().front(),
                  "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
                      "\r\nConnection: close\r\n\r\n")
            << name;
    }
}

TEST(CheckIndex, NothingListeningIsAnIoError) {
    // Starting and stopping a server yields a port that was just free to bind and now has no
    // listener, so the connection is refused rather than left waiting.
    LoopbackServer server(LoopbackServer::always(""));
    const std::uint16_t port = server.port();
    server.stop();
    const auto result = check_index(port);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), Kind::Io);
    EXPECT_EQ(result.error().message(), "Connection refused (os error 111)");
}

// Each case: what the lookups answer in turn (the last one from then on), and
// the outcome as the failure text ("success" when the check passes).
struct OwnerCase {
    const char* name;
    std::vector<std::expected<platform::ListenerOwner, platform::SystemError>> answers;
    std::string outcome;
    std::size_t lookups;  // how many the check made, at least
};

TEST(CheckPortOwner, PassesOnlyTheSidecarsOwnListener) {
    using platform::ListenerOwner;
    // EACCES is error 13 on Linux, the number the expected text carries.
    const auto unreadable = std::unexpected(platform::SystemError::from_code(EACCES));
    const OwnerCase cases[] = {
        {"the sidecar's", {ListenerOwner::Listed}, "success", 1},
        {"another process's",
         {ListenerOwner::Other},
         "port 517 announced by the sidecar is served by another process",
         1},
        {"no owner named (Wine)", {ListenerOwner::Unnamed}, "success", 1},
        {"listening a moment later",
         {ListenerOwner::Nobody, ListenerOwner::Nobody, ListenerOwner::Listed},
         "success",
         3},
        {"another process's a moment later",
         {ListenerOwner::Nobody, ListenerOwner::Other},
         "port 517 announced by the sidecar is served by another process",
         2},
        {"never listening",
         {ListenerOwner::Nobody},
         "port 517 announced by the sidecar has no server listening",
         2},
        {"unreadable table",
         {unreadable},
         "port 517 announced by the sidecar could not be checked: Permission denied (os error 13)",
         1},
    };
    // A Nobody answer calls for another look, since the sidecar may not be listening yet; the
    // other answers settle the matter at once. So {Nobody, Other} takes two lookups and fails as
    // another process's port.
    for (const auto& [name, answers, outcome, lookups] : cases) {
        std::size_t made = 0;
        const ListenerLookup lookup = [&, &answers = answers] {
            // Counts each lookup and repeats the last answer once the list is used up: with three
            // answers, the fourth call gets index min(3, 2) = 2.
            return answers[std::min(made++, answers.size() - 1)];
        };
        EXPECT_EQ(error_message(check_port_owner(517, lookup, 200ms)), outcome) << name;
        EXPECT_GE(made, lookups) << name;
        // The exact count holds where the script ends in a verdict. A script that ends in Nobody
        // is asked again until the 200 ms run out, so its number of lookups depends on timing and
        // just the minimum is checked.
        if (outcome == "success" || answers.back() != ListenerOwner::Nobody) {
            EXPECT_EQ(made, lookups) << name << ": looked again after a verdict";
        }
    }
}

TEST(DescribeHost, SendsTheTokenAndJudgesResultOk) {
    // Shared by the bodies that arrive with status 200 but do not hold a JSON true at result.ok:
    // wrong types, missing members and text that is not exactly one JSON value.
    const std::string not_ok = "host.describe result is not ok";
    const AnswerCase cases[] = {
        {"ok", http_answer(200, R"({"result":{"ok":true}})"), "success"},
        {"ok with more members", http_answer(200, R"({"result":{"ok":true,"ready":false},"extra":1})"),
         "success"},
        {"white space around the value", http_answer(200, " \r\n\t{ \"result\" : { \"ok\" : true } }\n "),
         "success"},
        {"chunked answer",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n16\r\n{\"result\":{\"ok\":true}}\r\n0\r\n\r\n",
         "success"},
        {"ok at the top level", http_answer(200, R"({"ok":true})"), not_ok},
        {"ok as a string", http_answer(200, R"({"result":{"ok":"true"}})"), not_ok},
        {"ok as a number", http_answer(200, R"({"result":{"ok":1}})"), not_ok},
        {"ok false", http_answer(200, R"({"result":{"ok":false}})"), not_ok},
        {"ok null", http_answer(200, R"({"result":{"ok":null}})"), not_ok},
        {"result an array", http_answer(200, R"({"result":[true]})"), not_ok},
        {"result missing", http_answer(200, R"({"error":"denied"})"), not_ok},
        {"top level an array", http_answer(200, R"([{"result":{"ok":true}}])"), not_ok},
        {"empty body", http_answer(200, ""), not_ok},
        {"not JSON", http_answer(200, "<html>ok</html>"), not_ok},
        {"trailing text", http_answer(200, R"({"result":{"ok":true}} x)"), not_ok},
        {"two values", http_answer(200, R"({"result":{"ok":true}} {})"), not_ok},
        {"truncated", http_answer(200, R"({"result":{"ok":true})"), not_ok},
        {"unauthorized", http_answer(401, R"({"result":{"ok":true}})"),
         "index health check returned HTTP 401"},
        {"server error", http_answer(500, ""), "index health check returned HTTP 500"},
        {"not HTTP", "nope", "invalid HTTP response"},
    };
    // A token of 64 characters that is easy to recognise in the recorded request, where it must
    // appear unchanged in the X-ZEL-Token header.
    const std::string token(64, 'a');
    for (const auto& [name, response, outcome] : cases) {
        LoopbackServer server(LoopbackServer::always(response));
        EXPECT_EQ(error_message(describe_host(server.port(), token)), outcome) << name;
        ASSERT_EQ(server.requests().size(), 1u) << name;
        // Comparing the whole request pins header order and body as well. The Content-Length of 86
        // is the byte length of the JSON text at the end, so a change to that text must change the
        // number too.
        EXPECT_EQ(
            server.requests().front(),
            "POST /api/host.describe HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
                "\r\nConnection: close\r\nContent-Length: 86\r\nContent-Type: application/json\r\n"
                "X-ZEL-Token: " +
                token +
                "\r\n\r\n"
                R"({"type":"client-request","rpcId":"desktop-boot","method":"host.describe","payload":{}})")
            << name;
    }
}

TEST(ClientReadyFault, OnlyTheExactValueCounts) {
    struct Case {
        const char* value;  // null: unset
        bool requested;
    };
    // Case, surrounding spaces and a mere prefix all count as different values, and an empty
    // variable is treated like an unset one.
    const Case cases[] = {
        {nullptr, false},         {"client-ready", true},   {"CLIENT-READY", false},
        {"client-ready ", false}, {" client-ready", false}, {"", false},
        {"client", false},        {"migrate", false},
    };
    // The variable belongs to the whole process, so each round sets or clears it explicitly, and
    // it is cleared after the loop to keep the fault out of later tests.
    for (const auto& [value, requested] : cases) {
        if (value) {
            ::setenv("ZEL_DESKTOP_BOOT_FAIL", value, 1);
        } else {
            ::unsetenv("ZEL_DESKTOP_BOOT_FAIL");
        }
        EXPECT_EQ(client_ready_fault_requested(), requested) << (value ? value : "(unset)");
    }
    ::unsetenv("ZEL_DESKTOP_BOOT_FAIL");
}

constexpr std::string_view kNonce = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// A status endpoint that answers from a script of responses, one per poll, and
// repeats the last one.
LoopbackServer::Responder scripted(std::vector<std::string> answers) {
    // The counter lives behind a shared pointer, so copies of the returned responder advance the
    // same script. The script needs at least one answer, since the last index is size() - 1.
    auto next = std::make_shared<std::size_t>(0);
    return [answers = std::move(answers), next](const std::string&) {
        const std::size_t index = std::min(*next, answers.size() - 1);
        ++*next;
        return std::optional(answers[index]);
    };
}

// Checks that each poll sent the same bytes, including the nonce header. An empty request list
// would pass, so callers check the number of requests themselves.
void expect_status_polls(const LoopbackServer& server) {
    const std::string expected =
        "GET /__zeld_status HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
        "\r\nConnection: close\r\nX-ZEL-Bootstrap: " + std::string(kNonce) + "\r\n\r\n";
    for (const std::string& request : server.requests()) EXPECT_EQ(request, expected);
}

TEST(WaitForClientReady, KeepsPollingUntilReadyIsTrue) {
    // Answers that mean "not yet": a 401, a 200 whose top-level ready is not a JSON true, and
    // answers that cannot be parsed as HTTP at all. None of them may end the wait.
    const std::string not_yet[] = {
        http_answer(401, ""),
        http_answer(200, R"({"ready":false})"),
        http_answer(200, R"({"ready":"true"})"),
        http_answer(200, R"({"ready":1})"),
        http_answer(200, R"({"state":"ready"})"),
        http_answer(200, R"([{"ready":true}])"),
        http_answer(200, R"({"ready":true} x)"),
        http_answer(200, "not json"),
        http_answer(200, ""),
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",  // malformed answer
        "no empty line",
    };
    std::vector<std::string> script(std::begin(not_yet), std::end(not_yet));
    script.push_back(http_answer(200, R"({"ready":true,"clients":1})"));
    LoopbackServer server(scripted(script));

    EXPECT_EQ(error_message(wait_for_client_ready(server.port(), kNonce)), "success");
    // Each of the eleven answers costs one poll and the twelfth succeeds, so twelve requests show
    // that none was skipped and that polling stopped at the first ready answer.
    EXPECT_EQ(server.requests().size(), script.size());
    expect_status_polls(server);
}

TEST(WaitForClientReady, AnswersUnauthorizedUntilToldOtherwise) {
    // Atomic because the server's responder reads it while the test thread sets it, and declared
    // before the server because the responder holds a reference to it.
    std::atomic<bool> ready = false;
    LoopbackServer server([&ready](const std::string&) {
        return std::optional(ready ? http_answer(200, R"({"ready":true})")
                                   : http_answer(401, "unauthorized"));
    });
    // The wait blocks until there is a verdict, so it runs on its own thread while this one
    // changes the server's answer.
    auto waiting =
        std::async(std::launch::async, [&] { return wait_for_client_ready(server.port(), kNonce); });
    std::this_thread::sleep_for(300ms);
    ready = true;
    EXPECT_EQ(error_message(waiting.get()), "success");
    EXPECT_GT(server.requests().size(), 2u);
    expect_status_polls(server);
}

TEST(WaitForClientReady, AnyOtherStatusFailsAtOnce) {
    // The third answer carries a ready body under each status, so the status must be judged before
    // the body. Even 204 and 100 fail, as 200 is the one status whose body is read.
    for (const int status : {500, 404, 403, 302, 204, 100}) {
        LoopbackServer server(scripted({http_answer(401, ""), http_answer(200, R"({"ready":false})"),
                                        http_answer(status, R"({"ready":true})")}));
        EXPECT_EQ(error_message(wait_for_client_ready(server.port(), kNonce)),
                  "index health check returned HTTP " + std::to_string(status));
        // Two polls for the "not yet" answers and one for the fatal status; a fourth would mean
        // the failure had been retried.
        EXPECT_EQ(server.requests().size(), 3u) << status;
    }
}

TEST(WaitForClientReady, ConnectionRefusedMeansNotReadyYet) {
    auto first = std::make_unique<LoopbackServer>(LoopbackServer::always(http_answer(401, "")));
    // Kept so that the second server can take over the very port the wait is already polling.
    const std::uint16_t port = first->port();
    auto waiting = std::async(std::launch::async, [&] { return wait_for_client_ready(port, kNonce); });
    while (first->requests().size() < 2) std::this_thread::sleep_for(10ms);
    first->stop();  // the port closes in the middle of the wait
    // Long enough for polls to meet a closed port, which must count as "not yet" and not as the
    // failure that check_index makes of it.
    std::this_thread::sleep_for(400ms);
    LoopbackServer second(LoopbackServer::always(http_answer(200, R"({"ready":true})")), port);
    EXPECT_EQ(error_message(waiting.get()), "success");
    // The new server's first answer is already ready, so a single request must end the wait.
    EXPECT_EQ(second.requests().size(), 1u);
}

TEST(WaitForClientReady, AlwaysMakesOneAttemptBeforeTheDeadline) {
    // With a limit of 0 ms the deadline has passed by the time the first answer arrives. That
    // answer still counts: a ready client succeeds, and a 401 gives up after exactly one request.
    LoopbackServer ready(LoopbackServer::always(http_answer(200, R"({"ready":true})")));
    EXPECT_EQ(error_message(wait_for_client_ready(ready.port(), kNonce, 0ms)), "success");

    LoopbackServer never(LoopbackServer::always(http_answer(401, "")));
    EXPECT_EQ(error_message(wait_for_client_ready(never.port(), kNonce, 0ms)),
              "desktop client did not become ready");
    EXPECT_EQ(never.requests().size(), 1u);
}

TEST(WaitForClientReady, NothingListeningUntilTheLimitIsNotReady) {
    LoopbackServer server(LoopbackServer::always(""));
    const std::uint16_t port = server.port();
    server.stop();
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(error_message(wait_for_client_ready(port, kNonce, 300ms)),
              "desktop client did not become ready");
    // Refused connections fail quickly, so this lower bound shows that the wait keeps trying for
    // the whole limit instead of giving up on the first refusal.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
}

// A status endpoint that answers a byte every 400 ms (12 s in all) holds no poll
// longer than the poll's own two seconds.
TEST(WaitForClientReady, ADrippedAnswerEndsWithItsPoll) {
    testing::PacedServer server([](int connection) {
        testing::PacedServer::read_request_head(connection);
        testing::PacedServer::drip(connection, "HTTP/1.1 200 OK\r\n\r\n", std::string(30, ' '), 400ms);
    });
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(error_message(wait_for_client_ready(server.port(), kNonce, 1s)),
              "desktop client did not become ready");
    // A poll that starts just before the 1 s deadline may run for its own 2 s, so about 3 s is the
    // longest expected wait. The bound leaves a second to spare and stays far below the 12 s of
    // the full answer.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 4s);
}

// A depth of 2 gives [[]], with the innermost array empty.
std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// A depth of 2 gives {"a":{"a":0}}; the number in the middle adds no level of its own.
std::string nested_objects(std::size_t depth) {
    std::string text;
    for (std::size_t level = 0; level < depth; ++level) text += R"({"a":)";
    text += "0";
    return text + std::string(depth, '}');
}

// The most memory this process has held at once so far.
std::size_t peak_resident_bytes() {
    // ru_maxrss is a high-water mark that does not fall when memory is freed, and Linux reports it
    // in KiB, hence the factor of 1024.
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<std::size_t>(usage.ru_maxrss) * 1024;
}

// Answers nested up to the limit are read as usual; deeper ones are refused, and
// refused before they are built: 4 MiB of open brackets once cost about 300 MB.
TEST(HandshakeAnswers, NestingBeyondTheLimitIsRefusedWithoutBuildingIt) {
    const std::string not_ok = "host.describe result is not ok";
    const std::string not_ready = "desktop client did not become ready";
    const auto describe = [](std::uint16_t port) { return describe_host(port, std::string(64, 'a')); };
    // A limit of 0 ms makes a single attempt, so a refused answer shows up as "did not become
    // ready" without a long wait.
    const auto client_ready = [](std::uint16_t port) { return wait_for_client_ready(port, kNonce, 0ms); };
    const std::string ok_head = R"({"result":{"ok":true},"extra":)";
    const std::string ready_head = R"({"ready":true,"extra":)";
    // Subtracts the size of the response head, so that head and body together come to exactly 4
    // MiB. The bracket cases thus get past the size limit and are turned down for their nesting.
    const std::size_t brackets = 4 * 1024 * 1024 - http_answer(200, "").size();
    struct Case {
        const char* name;
        std::function<std::expected<void, core::DesktopError>(std::uint16_t)> step;
        std::string body;
        std::string outcome;
    };
    // The enclosing object is a level itself, so kMaxAnswerDepth - 1 nested values inside it reach
    // the limit exactly and kMaxAnswerDepth go one beyond. The limit covers members the check does
    // not otherwise use, such as extra.
    const Case cases[] = {
        {"arrays to the limit", describe, ok_head + nested_arrays(kMaxAnswerDepth - 1) + "}", "success"},
        {"objects to the limit", describe, ok_head + nested_objects(kMaxAnswerDepth - 1) + "}", "success"},
        {"arrays one level deeper", describe, ok_head + nested_arrays(kMaxAnswerDepth) + "}", not_ok},
        {"objects one level deeper", describe, ok_head + nested_objects(kMaxAnswerDepth) + "}", not_ok},
        {"4 MiB of open brackets", describe, std::string(brackets, '['), not_ok},
        {"4 MiB of balanced brackets", describe, nested_arrays(brackets / 2), not_ok},
        {"ready to the limit", client_ready, ready_head + nested_arrays(kMaxAnswerDepth - 1) + "}",
         "success"},
        {"ready one level deeper", client_ready, ready_head + nested_arrays(kMaxAnswerDepth) + "}",
         not_ready},
        {"ready in 4 MiB of open brackets", client_ready, std::string(brackets, '['), not_ready},
    };
    for (const auto& [name, step, body, outcome] : cases) {
        LoopbackServer server(LoopbackServer::always(http_answer(200, body)));
        // Read after the server holds its answer, so the body copies made up to here are already
        // part of the baseline.
        const std::size_t peak_before = peak_resident_bytes();
        EXPECT_EQ(error_message(step(server.port())), outcome) << name;
        // The peak covers the whole process, including the server thread's own buffers. 64 MiB
        // leaves room for those and for reading a 4 MiB answer, but not for a tree of millions of
        // nested values.
        EXPECT_LT(peak_resident_bytes() - peak_before, 64u * 1024 * 1024) << name;
    }
}

// The one test that waits out the full product limit.
TEST(WaitForClientReady, GivesUpAfterFifteenSeconds) {
    LoopbackServer server(LoopbackServer::always(http_answer(401, "")));
    const auto started = std::chrono::steady_clock::now();
    // Passes no limit, so the default applies; the other tests that run into the deadline pass a
    // shorter one.
    const auto result = wait_for_client_ready(server.port(), kNonce);
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(error_message(result), "desktop client did not become ready");
    EXPECT_GE(waited, 15s);
    EXPECT_LT(waited, 17s);  // the last attempt may start just before the deadline
    // The upper bound is 15,000 / 50 + 1 = 301: one attempt at the start and one after each 50 ms
    // pause. A wait that polled without pausing would go far beyond it.
    const std::size_t attempts = server.requests().size();
    EXPECT_GT(attempts, 1u);
    EXPECT_LE(attempts, 15'000u / 50 + 1);  // at least 50 ms between attempts
    RecordProperty("client_ready_polls", static_cast<int>(attempts));
}

}  // namespace
}  // namespace zeld::boot
