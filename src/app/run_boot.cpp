#include "app/run_boot.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <thread>

#include "app/crash_hook.h"
#include "app/fatal.h"
#include "boot/handoff.h"
#include "boot/handshake.h"
#include "boot/migration_notice.h"
#include "bootpage/app_config.h"
#include "core/boot_state.h"
#include "core/messages.h"
#include "migrate/migration.h"
#include "paths/data_lock.h"
#include "paths/desktop_state.h"
#include "paths/file_names.h"
#include "paths/paths.h"
#include "paths/sidecar_port.h"
#include "platform/listener_owner.h"
#include "platform/signal_stack.h"
#include "sidecar/discovery.h"
#include "sidecar/launch.h"
#include "sidecar/log_capture.h"
#include "sidecar/ready_line.h"
#include "sidecar/supervisor.h"
#include "state/sidecar_slot.h"

namespace zeld::app {
namespace {

using Step = std::expected<void, std::string>;
using core::BootEvent;
using core::BootState;

constexpr std::chrono::seconds kSidecarWatchInterval{2};

// What one boot knows: what it is given and the paths known before it starts,
// then what its steps find on the way to the launch.
struct Boot {
    boot::WindowRequests& window;
    AppState& state;
    LaunchHeadStart& head_start;
    const paths::AppPaths paths;
    std::optional<std::string> boot_page_url;
    std::filesystem::path runtime{};
    std::filesystem::path entry{};
    std::filesystem::path workspace{};
};

std::unexpected<std::string> failure(std::string_view message) {
    return std::unexpected(std::string(message));
}

Step locate_runtime_and_entry(Boot& boot) {
    auto runtime = sidecar::find_node_runtime(boot.paths.resource_roots);
    if (!runtime) return failure(sidecar::discovery_message(runtime.error()));
    auto entry =
        sidecar::find_web_entry(boot.paths.resource_roots, boot.paths.executable, boot.paths.current_dir);
    if (!entry) return failure(sidecar::discovery_message(entry.error()));
    boot.runtime = *std::move(runtime);
    boot.entry = *std::move(entry);
    return {};
}

// The data home and its logs folder, the crash hook, the lock, and the data home
// recorded for the sidecar's stop.
Step claim_data_home(Boot& boot) {
    const auto& home = boot.paths.data_home;
    if (auto created = paths::create_logs_dir(home); !created) return failure(created.error().text());
    install_crash_hook(home);
    if (auto locked = paths::lock_data_dir(home, boot.state.data_lock); !locked) {
        return failure(locked.error());
    }
    boot.state.home.with([&](auto& recorded) { recorded = home; });
    return {};
}

// Log rotation, reaping of a sidecar an earlier run left behind, and the one-time
// import of the older product's data.
Step tidy_data_home(Boot& boot) {
    const auto& home = boot.paths.data_home;
    if (auto rotated = sidecar::rotate_sidecar_log(home / paths::kSidecarLog); !rotated) {
        return failure(rotated.error().text());
    }
    sidecar::reap_stale_sidecar(home);
    // A shutdown request ends the import's copy at the next item and undoes it.
    const auto shutdown_requested = [&state = boot.state] { return state.boot_cancelled.load(); };
    auto summary =
        migrate::migrate_legacy_data(home, bootpage::app_config().identity.legacy_import, shutdown_requested);
    if (!summary) return failure(summary.error());
    if (summary->migrated) boot::show_migration_summary(boot.window, boot.boot_page_url, *summary);
    return {};
}

Step settle_workspace(Boot& boot) {
    boot.workspace = paths::resolve_workspace(boot.paths.data_home);
    if (auto persisted = paths::persist_workspace(boot.paths.data_home, boot.workspace); !persisted) {
        return failure(persisted.error().text());
    }
    return {};
}

// Records a failure of the ready wait or of a check of the running server in the
// boot's state, and hands it on.
std::unexpected<std::string> record_failure(BootState& boot_state, std::string message) {
    boot_state = core::transition(std::move(boot_state), BootEvent::Failed{message});
    return std::unexpected(std::move(message));
}

// Where a shutdown begun meanwhile ends the boot.
Step cancellation_point(const Boot& boot) {
    if (boot.state.boot_cancelled.load()) return failure(messages::kBootCancelled);
    return {};
}

// Remembers the port of a sidecar that proved itself, for the next start to offer
// it again (the page's origin, and with it the page's storage, stays the same).
// Best effort: a port that cannot be remembered only means a new origin next time.
void remember_port(const Boot& boot, std::uint16_t port) {
    if (paths::remembered_sidecar_port(boot.paths.data_home) == port) return;
    (void)paths::remember_sidecar_port(boot.paths.data_home, port);
}

// Asks the stored sidecar who holds the socket on `port`; with the sidecar gone
// (stopped meanwhile) none of its processes holds it.
boot::ListenerLookup listener_lookup(Boot& boot, std::uint16_t port) {
    return [&state = boot.state, port] {
        return state.sidecar.with([port](auto& sidecar) {
            return sidecar ? sidecar->loopback_listener_owner(port)
                           : platform::loopback_listener_owner(port, {});
        });
    };
}

// Keeps the launched sidecar: in its pid file, for a later start to reap it should
// this shell end without stopping it, and in the application state, for the stop.
void keep_sidecar(Boot& boot, sidecar::SidecarHandle handle) {
    sidecar::write_pid_file(boot.paths.data_home, handle.pid(), boot.entry, handle.creation_time());
    state::store_sidecar(boot.state, std::move(handle));
}

// The server on `port` proves itself: the sidecar's own processes hold the port,
// its index page answers, and it describes the host to the desktop token.
Step check_server(Boot& boot, BootState& boot_state, std::uint16_t port, const std::string& token) {
    if (auto owned = boot::check_port_owner(port, listener_lookup(boot, port)); !owned) {
        return record_failure(boot_state, owned.error().message());
    }
    if (auto index = boot::check_index(port); !index) {
        return record_failure(boot_state, index.error().message());
    }
    boot_state = core::transition(std::move(boot_state), BootEvent::LoaderReady{});
    if (auto described = boot::describe_host(port, token); !described) {
        return record_failure(boot_state, described.error().message());
    }
    boot_state = core::transition(std::move(boot_state), BootEvent::HostDescribed{});
    return {};
}

// The window moves to the sidecar's page, whose client then reports itself ready.
Step hand_over(Boot& boot, BootState& boot_state, std::uint16_t port, const std::string& nonce) {
    if (auto shown = boot::navigate_to_sidecar(boot.window, port); !shown) {
        return std::unexpected(shown.error());
    }
    if (boot::client_ready_fault_requested()) return failure(messages::kInjectedClientReadyFault);
    if (auto ready = boot::wait_for_client_ready(port, nonce); !ready) {
        return record_failure(boot_state, ready.error().message());
    }
    boot_state = core::transition(std::move(boot_state), BootEvent::WsReady{});
    boot_state = core::transition(std::move(boot_state), BootEvent::Visible{});
    return {};
}

// The sidecar from its launch to the window showing it, through the milestones of
// the boot's state (created here, discarded at the end).
Step launch_and_hand_over(Boot& boot) {
    const std::string token = sidecar::random_hex_token();
    const std::string nonce = sidecar::random_hex_token();
    const auto launch_spec =
        sidecar::make_launch_spec(boot.runtime, boot.entry, boot.workspace, boot.paths.data_home, token,
                                  nonce, sidecar::port_to_offer(boot.paths.data_home));

    BootState boot_state = BootState::Idle{};
    auto launched = sidecar::launch_sidecar(launch_spec);
    boot.head_start.give_up();
    if (!launched) return failure(launched.error().message());
    boot_state = core::transition(std::move(boot_state), BootEvent::Spawned{});
    keep_sidecar(boot, std::move(launched->handle));
    if (auto go_on = cancellation_point(boot); !go_on) return go_on;

    const auto port = sidecar::wait_for_ready(launched->ready);
    if (!port) return record_failure(boot_state, std::string(sidecar::ready_line_message(port.error())));
    boot_state = core::transition(std::move(boot_state), BootEvent::Bound{*port});
    if (auto go_on = cancellation_point(boot); !go_on) return go_on;

    if (auto checked = check_server(boot, boot_state, *port, token); !checked) return checked;
    remember_port(boot, *port);
    return hand_over(boot, boot_state, *port, nonce);
}

enum class SidecarLook { Running, Gone, Exited };

SidecarLook look_at_sidecar(AppState& state) {
    return state.sidecar.with([](auto& sidecar) {
        if (!sidecar) return SidecarLook::Gone;
        return sidecar->is_running() ? SidecarLook::Running : SidecarLook::Exited;
    });
}

// Watches the stored sidecar until it exits or the shell shuts down. Fails only
// when the sidecar died while the shell was not shutting down.
Step watch_sidecar(AppState& state) {
    while (!state.shutting_down.load()) {
        switch (look_at_sidecar(state)) {
            case SidecarLook::Gone:
                return {};
            case SidecarLook::Running:
                std::this_thread::sleep_for(kSidecarWatchInterval);
                continue;
            case SidecarLook::Exited:
                if (state.shutting_down.load()) return {};
                return failure(messages::kLocalHostStopped);
        }
    }
    return {};
}

// The boot's steps in their order, then the watch of the sidecar they brought up.
// The first failure ends the boot.
Step boot_sequence(Boot& boot) {
    if (auto done = locate_runtime_and_entry(boot); !done) return done;
    if (auto done = claim_data_home(boot); !done) return done;
    if (auto done = tidy_data_home(boot); !done) return done;
    if (auto done = settle_workspace(boot); !done) return done;
    if (auto done = launch_and_hand_over(boot); !done) return done;
    return watch_sidecar(boot.state);
}

// The one way a boot ends in failure, whatever step failed: the sidecar, if one
// was launched, stops (and its pid file goes), then the failure goes to standard
// error and onto the boot page. The shell goes on running.
void fail_boot(Boot& boot, const std::string& message) {
    state::stop_sidecar(boot.state);
    messages::print_diagnostic(messages::with_prefix(messages::kBootFailedPrefix, message));
    boot::show_boot_message(boot.window, boot.boot_page_url, boot::kShowErrorFunction, message);
}

}  // namespace

void run_boot(std::shared_ptr<boot::WindowRequests> window, std::string boot_page_url, App& app) {
    platform::use_alternate_signal_stack();
    AppState* state = app.find_state();
    if (!state) fatal(messages::kAppStateNotRegistered);

    Boot boot{*window, *state, app.launch_head_start(),
              paths::app_paths(bootpage::app_config().identity.data_home), std::move(boot_page_url)};
    if (auto outcome = boot_sequence(boot); !outcome) fail_boot(boot, outcome.error());
    boot.head_start.give_up();
}

}  // namespace zeld::app
