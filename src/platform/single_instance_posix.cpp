/*
 * Makes one process per user and identifier the primary and lets later launches signal it over a
 * local socket. An exclusive file lock decides the role: the winner binds the socket and leaves a
 * detached thread accepting clients, while a loser connects, sends one request byte and waits for
 * one answer byte. Both derive the lock and socket paths from the same folder, so they meet only
 * when they resolve it alike. The lock has to be won before the socket file is touched, since the
 * winner removes whatever is there.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

#include "platform/open_file.h"
#include "platform/signal_stack.h"
#include "platform/single_instance.h"

namespace zeld::platform {
namespace {

constexpr char kActivateRequest = 'A';
constexpr char kActivatedAnswer = 'K';
constexpr auto kConnectAttempts = 40;  // the primary may be between its lock and its listen
// With 40 attempts and this pause after each failed one, a launch gives up after about 2 seconds.
constexpr auto kConnectInterval = std::chrono::milliseconds(50);
constexpr int kAnswerTimeoutSeconds = 5;

// A folder we own, that nobody else can write to, and that is not a link.
std::expected<void, SystemError> check_private_dir(const std::string& dir) {
    struct stat info {};
    if (lstat(dir.c_str(), &info) != 0) return std::unexpected(SystemError::last());
    // lstat reports a link as itself, so S_ISDIR refuses it. 022 covers writing by group and
    // others: mode 0755 passes, 0775 leaves 020 and is refused.
    if (!S_ISDIR(info.st_mode) || info.st_uid != getuid() || (info.st_mode & 022) != 0) {
        return std::unexpected(SystemError::fixed(dir + " is not a private folder of this user"));
    }
    return {};
}

std::expected<sockaddr_un, SystemError> socket_address(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The terminating zero has to fit too: with Linux's 108 bytes, a path of 107 characters passes
    // and one of 108 is refused.
    if (path.size() >= sizeof address.sun_path) {
        return std::unexpected(SystemError::fixed("socket path too long: " + path));
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

// The peer must run as the same user as this process.
bool same_user(int fd) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    // The kernel recorded these credentials when the peer connected, so they do not depend on what
    // it sends. A failed query counts as another user.
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 && credentials.uid == getuid();
}

void answer_activations(int listener, const std::function<void()>& on_activate) {
    for (;;) {
        OpenFile client(accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
        if (!client.is_open()) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            // Other errors, such as having no descriptors left, may last: pause instead of
            // spinning.
            std::this_thread::sleep_for(kConnectInterval);
            continue;
        }
        // A launcher that connects and says nothing must not hold up later ones.
        timeval timeout{kAnswerTimeoutSeconds, 0};
        setsockopt(client.fd(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        char request = 0;
        if (!same_user(client.fd()) || read(client.fd(), &request, 1) != 1 || request != kActivateRequest) {
            continue;
        }
        // Runs before the answer is sent and on the only accepting thread, so a slow callback
        // delays later launchers, and one that takes over 5 seconds makes the waiting launcher's
        // read time out.
        on_activate();
        // MSG_NOSIGNAL: a launcher that has gone away must not end this process.
        const ssize_t written = send(client.fd(), &kActivatedAnswer, 1, MSG_NOSIGNAL);
        (void)written;
    }
}

std::string socket_path(const std::string& dir, const std::string& identifier) {
    return dir + "/" + identifier + ".instance.sock";
}

std::expected<InstanceRole, SystemError> become_primary(const std::string& socket_path,
                                                        std::function<void()> on_activate) {
    const auto address = socket_address(socket_path);
    if (!address) return std::unexpected(address.error());
    OpenFile listener(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!listener.is_open()) return std::unexpected(SystemError::last());
    unlink(socket_path.c_str());  // left by an earlier primary; the lock proves it is gone
    // bind creates the socket file with the mode the mask leaves, here 0700. The mask belongs to
    // the whole process, so it is put back right after.
    const mode_t previous_mask = umask(077);
    const int bound = bind(listener.fd(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address);
    umask(previous_mask);
    if (bound != 0 || listen(listener.fd(), 8) != 0) return std::unexpected(SystemError::last());
    try {
        // The socket already listens here, so launchers can queue before the thread first accepts.
        // The thread takes over the descriptor and keeps it, as its loop does not return.
        std::thread([fd = listener.release(), on_activate = std::move(on_activate)] {
            use_alternate_signal_stack();
            answer_activations(fd, on_activate);
        }).detach();
    } catch (const std::system_error& error) {
        return std::unexpected(SystemError::from_code(error.code().value()));
    }
    return InstanceRole::Primary;
}

std::expected<InstanceRole, SystemError> hand_over(const std::string& socket_path) {
    const auto address = socket_address(socket_path);
    if (!address) return std::unexpected(address.error());
    int last_error = 0;
    for (int attempt = 0; attempt < kConnectAttempts; ++attempt) {
        // Each attempt takes a new socket, because the state of one whose connect failed is
        // unspecified. Only connecting is retried: once connected, a failure to send or read ends
        // the hand-over.
        OpenFile connection(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!connection.is_open()) return std::unexpected(SystemError::last());
        if (connect(connection.fd(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) == 0) {
            timeval timeout{kAnswerTimeoutSeconds, 0};
            setsockopt(connection.fd(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
            char answer = 0;
            if (send(connection.fd(), &kActivateRequest, 1, MSG_NOSIGNAL) != 1)
                return std::unexpected(SystemError::last());
            if (read(connection.fd(), &answer, 1) != 1) return std::unexpected(SystemError::last());
            return InstanceRole::HandedOver;
        }
        // Saved before the sleep, which may change errno. The last attempt's error is the one
        // reported.
        last_error = errno;
        std::this_thread::sleep_for(kConnectInterval);
    }
    return std::unexpected(SystemError::from_code(last_error));
}

}  // namespace

std::expected<std::string, SystemError> single_instance_dir(const std::string& identifier) {
    // The runtime folder serves when it is private and short enough for a socket path.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/') {
        // "/run/user/1000" with identifier "app" gives a path of 14 + 1 + 3 + 14 = 32 characters,
        // which fits.
        const bool fits = socket_address(socket_path(runtime, identifier)).has_value();
        if (fits && check_private_dir(runtime)) return std::string(runtime);
    }
    const std::string dir = "/tmp/" + identifier + "-" + std::to_string(getuid());
    // An existing folder is accepted for now, whoever made it; the check that follows decides
    // whether it may be used.
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(SystemError::last());
    if (auto checked = check_private_dir(dir); !checked) return std::unexpected(checked.error());
    return dir;
}

std::expected<InstanceRole, SystemError> claim_single_instance(const std::string& identifier,
                                                               std::function<void()> on_activate) {
    const auto dir = single_instance_dir(identifier);
    if (!dir) return std::unexpected(dir.error());
    const std::string lock_path = *dir + "/" + identifier + ".instance.lock";
    // The lock stays held (its descriptor open) for the life of the process.
    const int lock_fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock_fd < 0) return std::unexpected(SystemError::last());
    // LOCK_NB makes a held lock fail at once instead of waiting. The kernel drops the lock when
    // its holder ends, even by a crash, so a leftover lock file does not block the next launch.
    if (flock(lock_fd, LOCK_EX | LOCK_NB) == 0)
        return become_primary(socket_path(*dir, identifier), std::move(on_activate));
    // Saved because close may overwrite errno. Only EWOULDBLOCK means that another process holds
    // the lock.
    const int error = errno;
    close(lock_fd);
    if (error != EWOULDBLOCK) return std::unexpected(SystemError::from_code(error));
    return hand_over(socket_path(*dir, identifier));
}

}  // namespace zeld::platform
