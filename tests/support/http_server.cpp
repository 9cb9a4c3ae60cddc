/*
 * Serves in-memory routes over loopback from one background thread, one connection at a time: run
 * polls the listener, accepts a client, and answer reads the request head, records its request
 * line and User-Agent, looks up the path and writes a reply in that route's mode before run closes
 * the connection. The route map and the two recorded lists are shared with the test's thread
 * through serve, requests and userAgents, all under mutex_. Request bodies are never read, and a
 * path with no route gets a 404.
 */
#include "tests/support/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace koru::test {

namespace {

// MSG_NOSIGNAL makes a send to a closed peer return an error instead of raising SIGPIPE; partial
// sends are retried from where they stopped, and an error or a zero-byte send gives false.
bool sendAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// The request head, up to its blank line (at most 64 KB).
std::string readHead(int fd) {
    // Stops at the blank line, at 64 KB, after 5 seconds without data, or when the peer closes, so
    // the result may be incomplete and may hold bytes past the blank line.
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0) break;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        head.append(buffer, static_cast<size_t>(n));
    }
    return head;
}

}  // namespace

// Port 0 lets the kernel choose a free port, which getsockname reads back; on any failure
// listener_ is -1, port_ stays 0 and no thread is started.
HttpServer::HttpServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0) return;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(listener_);
        listener_ = -1;
        return;
    }
    port_ = ntohs(address.sin_port);
    // The thread starts only after port_ is set, so url() is usable as soon as the constructor
    // returns.
    thread_ = std::thread([this] { run(); });
}

HttpServer::~HttpServer() {
    // run sees stop_ within its 50 ms poll timeout, but only between connections: a client being
    // answered can hold the join for up to 5 seconds per wait in readHead.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) ::close(listener_);
}

void HttpServer::serve(const std::string& path, const std::string& body, Mode mode) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A second call for the same path replaces the earlier route.
    routes_[path] = Route{body, mode};
}

std::string HttpServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<std::string> HttpServer::requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

std::vector<std::string> HttpServer::userAgents() {
    std::lock_guard<std::mutex> lock(mutex_);
    return agents_;
}

void HttpServer::run() {
    while (!stop_) {
        pollfd p{listener_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        answer(client);
        ::close(client);
    }
}

void HttpServer::answer(int client) {
    const std::string head = readHead(client);
    const size_t lineEnd = head.find("\r\n");
    const std::string line = head.substr(0, lineEnd);
    std::string agent;
    const size_t at = head.find("\r\nUser-Agent: ");
    // The match is case-sensitive and needs exactly one space; 14 is the length of the searched
    // text, and with no CRLF after the value it runs to the end of the head.
    if (at != std::string::npos) agent = head.substr(at + 14, head.find("\r\n", at + 14) - at - 14);
    // "GET /path HTTP/1.1", or through a proxy "GET http://host/path HTTP/1.1": the route is the path.
    std::string target;
    const size_t a = line.find(' ');
    const size_t b = line.rfind(' ');
    // The target lies between the first and last spaces, so "GET /a b HTTP/1.1" routes "/a b", and
    // a line with a single space leaves it empty.
    if (a != std::string::npos && b > a) target = line.substr(a + 1, b - a - 1);
    if (target.rfind("http://", 0) == 0) {
        const size_t slash = target.find('/', 7);
        target = slash == std::string::npos ? "/" : target.substr(slash);
    }
    Route route{"", Mode::Whole};
    bool found = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Every request is recorded, including ones that end in a 404.
        requests_.push_back(line);
        agents_.push_back(agent);
        auto it = routes_.find(target);
        if (it != routes_.end()) {
            // The route is copied under the lock so the reply can be written after the lock is
            // released.
            route = it->second;
            found = true;
        }
    }
    if (!found) {
        const std::string notFound = "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\nConnection: close\r\n\r\nnot found";
        sendAll(client, notFound.data(), notFound.size());
        return;
    }
    std::string reply;
    switch (route.mode) {
    case Mode::Redirect:
        reply = "HTTP/1.1 302 Found\r\nLocation: " + route.body + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        sendAll(client, reply.data(), reply.size());
        return;
    case Mode::NoLength:
        reply = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n\r\n";
        // The && skips the body when the head could not be sent.
        sendAll(client, reply.data(), reply.size()) && sendAll(client, route.body.data(), route.body.size());
        return;
    case Mode::StopHalf:
    case Mode::Whole: {
        reply = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                std::to_string(route.body.size()) + "\r\nConnection: close\r\n\r\n";
        // StopHalf announces the full length but sends half, rounded down (11 bytes sends 5), and
        // then the connection is closed.
        const size_t send = route.mode == Mode::Whole ? route.body.size() : route.body.size() / 2;
        sendAll(client, reply.data(), reply.size()) && sendAll(client, route.body.data(), send);
        return;
    }
    }
}

}  // namespace koru::test
