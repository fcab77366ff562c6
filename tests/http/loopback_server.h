#pragma once

// A real TCP server on 127.0.0.1 for client tests. It serves one connection at a
// time: reads the whole request (head and Content-Length body), records it, hands
// it to the test's responder and writes exactly the bytes the responder returns,
// then shuts its side down and closes. A responder that returns nothing leaves the
// connection open and silent until the server is destroyed.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace zeld::testing {

class LoopbackServer {
public:
    using Responder = std::function<std::optional<std::string>(const std::string& request)>;

    // Listens on `port`, or on a free port when it is 0.
    explicit LoopbackServer(Responder responder, std::uint16_t port = 0) : responder_(std::move(responder)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listener_ < 0) throw std::runtime_error("socket failed");
        const int yes = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 16) != 0) {
            ::close(listener_);
            throw std::runtime_error("bind/listen failed");
        }
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }

    // Serves every request with the same bytes.
    static Responder always(std::string response) {
        return [response = std::move(response)](const std::string&) { return std::optional(response); };
    }

    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;
    ~LoopbackServer() { stop(); }

    // Stops listening: later connections are refused.
    void stop() {
        if (!thread_.joinable()) return;
        ::shutdown(listener_, SHUT_RDWR);  // wakes the blocked accept
        thread_.join();
        ::close(listener_);
        for (const int fd : silent_connections_) ::close(fd);
        silent_connections_.clear();
    }

    std::uint16_t port() const { return port_; }

    std::vector<std::string> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    void serve() {
        for (;;) {
            const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                return;
            }
            handle(connection);
        }
    }

    void handle(int connection) {
        timeval timeout{5, 0};
        ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        const std::string request = read_request(connection);
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
        }
        const std::optional<std::string> response = responder_(request);
        if (!response) {
            silent_connections_.push_back(connection);
            return;
        }
        write_all(connection, *response);
        ::shutdown(connection, SHUT_WR);
        drain(connection);  // wait for the client to close, so no reset hits unread data
        ::close(connection);
    }

    static std::string read_request(int connection) {
        std::string request;
        char buffer[4096];
        std::size_t head_end = std::string::npos;
        while ((head_end = request.find("\r\n\r\n")) == std::string::npos) {
            const ssize_t count = ::recv(connection, buffer, sizeof buffer, 0);
            if (count <= 0) return request;
            request.append(buffer, static_cast<std::size_t>(count));
        }
        const std::size_t wanted = head_end + 4 + content_length(request.substr(0, head_end));
        while (request.size() < wanted) {
            const ssize_t count = ::recv(connection, buffer, sizeof buffer, 0);
            if (count <= 0) break;
            request.append(buffer, static_cast<std::size_t>(count));
        }
        return request;
    }

    static std::size_t content_length(const std::string& head) {
        static const std::string kName = "\r\ncontent-length:";
        std::string lower = head;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const std::size_t at = lower.find(kName);
        if (at == std::string::npos) return 0;
        return std::stoul(head.substr(at + kName.size()));
    }

    static void write_all(int connection, const std::string& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t sent = ::send(connection, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (sent <= 0) return;  // the client may close early (a response that is too large)
            done += static_cast<std::size_t>(sent);
        }
    }

    static void drain(int connection) {
        char buffer[4096];
        while (::recv(connection, buffer, sizeof buffer, 0) > 0) {
        }
    }

    Responder responder_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
    std::vector<int> silent_connections_;  // only touched by the serving thread until stop()
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
};

// A real TCP server on 127.0.0.1 whose connections are served by the test's own
// code, one at a time: `serve` gets each accepted connection, which is closed
// when it returns. For servers that pace their bytes.
class PacedServer {
public:
    using Serve = std::function<void(int connection)>;

    explicit PacedServer(Serve serve) : serve_(std::move(serve)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 16) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("paced server: bind/listen failed");
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] {
            for (;;) {
                const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                if (connection < 0) {
                    if (errno == EINTR || errno == ECONNABORTED) continue;
                    return;
                }
                serve_(connection);
                ::close(connection);
            }
        });
    }
    PacedServer(const PacedServer&) = delete;
    PacedServer& operator=(const PacedServer&) = delete;
    ~PacedServer() {
        ::shutdown(listener_, SHUT_RDWR);  // wakes the blocked accept
        thread_.join();
        ::close(listener_);
    }

    std::uint16_t port() const { return port_; }

    // Reads up to the end of a request head (or until the client stops sending).
    static void read_request_head(int connection) {
        std::string head;
        char c;
        while (!head.ends_with("\r\n\r\n") && ::recv(connection, &c, 1, 0) == 1) head += c;
    }

    // Sends `head` at once, then `body` one byte per `interval`; stops early once
    // the client has gone away.
    static void drip(int connection, std::string_view head, std::string_view body,
                     std::chrono::milliseconds interval) {
        if (::send(connection, head.data(), head.size(), MSG_NOSIGNAL) < 0) return;
        for (const char byte : body) {
            std::this_thread::sleep_for(interval);
            if (::send(connection, &byte, 1, MSG_NOSIGNAL) != 1) return;
        }
    }

private:
    Serve serve_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

}  // namespace zeld::testing
