#include "ui/gtk/loader/module_user_interface.h"

#include <dlfcn.h>
#include <sched.h>

#include <utility>

#include "core/messages.h"
#include "paths/paths.h"
#include "ui/gtk/front/module_entry.h"

namespace zeld::ui::gtk {
namespace {

// Measured on two processors and on fifteen; see launch_before_loading.
constexpr int kFewProcessors = 2;

std::string last_loader_error() {
    const char* error = ::dlerror();
    return error ? error : "";
}

}  // namespace

ModuleUserInterface::ModuleUserInterface(std::filesystem::path module) : module_(std::move(module)) {}

// The backend and its module stay until the process ends: other threads may
// still reach the backend while the program leaves main.
ModuleUserInterface::~ModuleUserInterface() = default;

bool ModuleUserInterface::launch_before_loading() const {
    cpu_set_t usable;
    CPU_ZERO(&usable);
    if (::sched_getaffinity(0, sizeof usable, &usable) != 0) return false;
    return CPU_COUNT(&usable) <= kFewProcessors;
}

InstanceClaim ModuleUserInterface::claim_single_instance(const bootpage::Identity& identity) {
    return claim_instance_on_bus(identity, claimed_);
}

std::expected<UserInterface*, std::string> ModuleUserInterface::open_module() {
    // Its own copies of the shell's code give way to the program's (which
    // exports its symbols), so that both share one state.
    handle_ = ::dlopen(module_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_)
        return std::unexpected(
            messages::with_prefix(messages::kUserInterfaceModuleFailedPrefix, last_loader_error()));
    const auto entry = reinterpret_cast<ModuleEntry>(::dlsym(handle_, kModuleEntryName));
    if (!entry) return std::unexpected(std::string(messages::kUserInterfaceModuleNoEntry));
    return entry(std::exchange(claimed_, BusHold{}));
}

std::expected<int, std::string> ModuleUserInterface::run(const bootpage::Identity& identity,
                                                         ShellHandlers handlers) {
    const auto opened = open_module();
    if (!opened) return std::unexpected(opened.error());
    backend_.store(*opened, std::memory_order_release);
    return (*opened)->run(identity, std::move(handlers));
}

bool ModuleUserInterface::is_ui_thread() const {
    UserInterface* backend = backend_.load(std::memory_order_acquire);
    return backend && backend->is_ui_thread();
}

bool ModuleUserInterface::post(std::move_only_function<void()> work) {
    UserInterface* backend = backend_.load(std::memory_order_acquire);
    return backend && backend->post(std::move(work));
}

}  // namespace zeld::ui::gtk

namespace zeld::ui {

// As the module's backend: the desktop drops the tray item and icon with the process.
void withdraw_from_desktop_at_fatal_end() noexcept {}

std::unique_ptr<UserInterface> make_user_interface() {
    gtk::prepare_environment();
    return std::make_unique<gtk::ModuleUserInterface>(paths::current_executable_path().parent_path() /
                                                      gtk::kModuleFileName);
}

}  // namespace zeld::ui
