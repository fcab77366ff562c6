// What a page stores survives a restart: two starts of the installed zeld on one
// data home (and one web view data folder) give the page the same origin, and the
// page finds its persistent cookie, localStorage and IndexedDB again; a port that
// another program holds at the next start only moves the page to a new origin.
// Once the sidecar's page is shown, the page's Back never brings back the boot
// page. The sidecar is tests/fixtures/page-storage-sidecar.js.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "boot_support.h"

namespace zeld::e2e {
namespace {

using Json = nlohmann::json;

class BootPageData : public BootTest {
protected:
    // Both starts keep the web view's data in folders of this test's own.
    Launch page_storage_launch() const {
        return with_entry("page-storage-sidecar.js", {{"XDG_DATA_HOME", (dir_ / "xdg-data").string()},
                                                      {"XDG_CACHE_HOME", (dir_ / "xdg-cache").string()}});
    }

    std::vector<Json> reports() const {
        std::vector<Json> entries;
        for (const auto& line : lines(read_file(home_.dir / "page-storage.jsonl"))) {
            entries.push_back(Json::parse(line, nullptr, false));
        }
        return entries;
    }

    // The `n`th report (from 1) of kind `event`.
    std::optional<Json> find_report(std::string_view event, int n = 1) const {
        int seen = 0;
        for (const auto& entry : reports()) {
            if (entry.is_object() && entry.value("event", "") == event && ++seen == n) return entry;
        }
        return std::nullopt;
    }

    // The same, waited for.
    std::optional<Json> report(std::string_view event, int n = 1,
                               std::chrono::milliseconds limit = 40s) const {
        std::optional<Json> found;
        wait_until([&] { return (found = find_report(event, n)).has_value(); }, limit);
        return found;
    }

    // One start that reaches the page and ends by SIGTERM with status 0.
    void run_once(int n) {
        Shell& shell = start(page_storage_launch());
        Page page;
        EXPECT_TRUE(shell.wait_for_page([](const Page& p) { return p.document == "page storage sidecar"; },
                                        page, 40s))
            << page << "\n"
            << shell.stderr_text();
        ASSERT_TRUE(report("stored", n)) << read_file(home_.dir / "page-storage.jsonl");
        shell.send(SIGTERM);
        EXPECT_EQ(shell.wait_exit(), 0) << shell.stderr_text();
    }
};

std::string origin_of(int port) { return "http://127.0.0.1:" + std::to_string(port); }

TEST_F(BootPageData, TwoStartsOnOneDataHomeKeepTheOriginCookiesLocalStorageAndIndexedDb) {
    run_once(1);
    run_once(2);

    const auto first = report("start", 1);
    const auto second = report("start", 2);
    ASSERT_TRUE(first && second) << read_file(home_.dir / "page-storage.jsonl");
    const int port = (*first)["port"];
    EXPECT_EQ((*first)["argv"], Json({"web", "--port", "0", "--host", "127.0.0.1"}));
    EXPECT_EQ((*second)["argv"], Json({"web", "--port", std::to_string(port), "--host", "127.0.0.1"}));
    EXPECT_EQ((*second)["port"], port);

    const auto first_index = report("index", 1);
    const auto second_index = report("index", 2);
    ASSERT_TRUE(first_index && second_index);
    EXPECT_EQ((*first_index)["cookie"], "");
    EXPECT_EQ((*second_index)["cookie"], "kept=cookie")
        << "the persistent cookie stays, the session cookie ends";

    const auto first_page = report("loaded", 1);
    const auto second_page = report("loaded", 2);
    EXPECT_EQ((*first_page)["origin"], origin_of(port));
    EXPECT_EQ((*first_page)["local"], nullptr);
    EXPECT_EQ((*first_page)["indexed"], nullptr);
    EXPECT_EQ((*second_page)["origin"], origin_of(port));
    EXPECT_EQ((*second_page)["local"], "local value");
    EXPECT_EQ((*second_page)["indexed"], "indexed value");
}

// A shell killed (kill -9) right after the page stored its values leaves the
// page's stores as they were or complete, never broken: the next start finds
// each value either there or not yet there, and the page stores again.
TEST_F(BootPageData, AKilledShellLeavesThePagesStoresUsableAtTheNextStart) {
    {
        Shell& shell = start(page_storage_launch());
        ASSERT_TRUE(report("stored", 1))
            << read_file(home_.dir / "page-storage.jsonl") << shell.stderr_text();
        shell.send(SIGKILL);
        ASSERT_TRUE(shell.wait_exit());
    }
    run_once(2);

    const auto second_page = report("loaded", 2);
    ASSERT_TRUE(second_page) << read_file(home_.dir / "page-storage.jsonl");
    for (const auto& [store, value] :
         {std::pair{"local", "local value"}, std::pair{"indexed", "indexed value"}}) {
        const Json found = (*second_page)[store];
        EXPECT_TRUE(found == nullptr || found == value) << store << ": " << found;
    }
    const auto second_index = report("index", 2);
    ASSERT_TRUE(second_index);
    const std::string cookie = (*second_index)["cookie"];
    EXPECT_TRUE(cookie.empty() || cookie == "kept=cookie") << cookie;
}

// A listener of the test's own on 127.0.0.1:{port}.
class PortHolder {
public:
    explicit PortHolder(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Like any server of Node.js's: the old connections' TIME_WAIT does not
        // keep it off the port.
        const int on = 1;
        holds_ = fd_ >= 0 && ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 &&
                 ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                 ::listen(fd_, 1) == 0;
    }
    ~PortHolder() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool holds() const { return holds_; }

private:
    int fd_;
    bool holds_ = false;
};

TEST_F(BootPageData, APortTakenByAnotherProgramAtTheNextStartStillBootsOnANewPort) {
    run_once(1);
    const auto first = report("start", 1);
    ASSERT_TRUE(first);
    const int port = (*first)["port"];
    EXPECT_EQ(read_file(home_.dir / "sidecar-port"), std::to_string(port) + "\n");

    PortHolder holder(port);
    ASSERT_TRUE(holder.holds()) << "the test could not take port " << port;
    run_once(2);

    const auto second = report("start", 2);
    ASSERT_TRUE(second);
    EXPECT_EQ((*second)["argv"], Json({"web", "--port", "0", "--host", "127.0.0.1"}));
    const int moved = (*second)["port"];
    EXPECT_NE(moved, port);
    EXPECT_EQ((*report("loaded", 2))["origin"], origin_of(moved));
    EXPECT_EQ(read_file(home_.dir / "sidecar-port"), std::to_string(moved) + "\n");
}

TEST_F(BootPageData, TheBootPageNeverComesBackByThePagesBack) {
    write_file(home_.dir / "page-storage-sidecar.json", R"({"back": true, "ready-delay-ms": 1000})");
    Shell& shell = start(page_storage_launch());
    ASSERT_TRUE(report("going-back")) << shell.stderr_text();
    // The page reports that it is still there a while after its history.back();
    // until then the window is watched for the boot page.
    Page page;
    bool boot_page_seen = false;
    const bool settled = wait_until(
        [&] {
            if (auto shown = shell.page()) {
                page = *shown;
                boot_page_seen = boot_page_seen || page.is_boot_page();
            }
            return boot_page_seen || find_report("still-here");
        },
        15s);
    EXPECT_TRUE(settled) << page;
    EXPECT_FALSE(boot_page_seen) << "the page's Back showed the boot page: " << page;
    const auto stayed = find_report("still-here");
    ASSERT_TRUE(stayed) << "the page was left by its Back: " << page;
    EXPECT_EQ((*stayed)["url"], origin_of((*find_report("start"))["port"]) + "/");
    EXPECT_TRUE(shell.page() && shell.page()->document == "page storage sidecar");
    shell.send(SIGTERM);
    EXPECT_EQ(shell.wait_exit(), 0) << shell.stderr_text();
}

// A user's Back: the first item of the web view's context menu, which WebKit
// fills with Back while the page has a history to go back to. While the page
// keeps reporting (every 100 ms), it is still shown. A context menu without
// items (none opens) offers no Back either.
TEST_F(BootPageData, TheBootPageNeverComesBackByTheContextMenusBack) {
    write_file(home_.dir / "page-storage-sidecar.json", R"({"poll": true, "ready-delay-ms": 1000})");
    Shell& shell = start(page_storage_launch());
    ASSERT_TRUE(report("poll")) << shell.stderr_text();
    const std::string search =
        "xdotool search --all --onlyvisible --pid " + std::to_string(shell.pid()) + " ";
    std::string window;
    ASSERT_TRUE(wait_until([&] {
        const auto found =
            lines(command_output(search + "--name '^" + std::string(kWindowTitle).substr(0, 7) + "'"));
        if (!found.empty()) window = found.back();
        return !window.empty();
    }));
    auto polls = [&] {
        int count = 0;
        for (const auto& entry : reports()) count += entry.is_object() && entry.value("event", "") == "poll";
        return count;
    };
    const auto before_menu = lines(command_output(search + "--classname '^zeld$'"));
    command_output("xdotool mousemove --window " + window + " 300 300 click 3");
    const bool menu_opened = wait_until(
        [&] { return lines(command_output(search + "--classname '^zeld$'")).size() > before_menu.size(); },
        5s);
    if (!menu_opened) GTEST_SKIP() << "the web view opened no context menu";
    const int before = polls();
    command_output("xdotool key Down Return");
    Page page;
    bool boot_page_seen = false;
    const bool still_reporting = wait_until(
        [&] {
            if (auto shown = shell.page()) {
                page = *shown;
                boot_page_seen = boot_page_seen || page.is_boot_page();
            }
            return boot_page_seen || polls() >= before + 10;
        },
        15s);
    EXPECT_FALSE(boot_page_seen) << "the context menu's Back showed the boot page: " << page;
    EXPECT_TRUE(still_reporting) << page;
    shell.send(SIGTERM);
    EXPECT_EQ(shell.wait_exit(), 0) << shell.stderr_text();
}

}  // namespace
}  // namespace zeld::e2e
