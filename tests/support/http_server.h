// A small HTTP server on 127.0.0.1 for tests of the http device and the download tool: it
// serves files from memory on a thread of its own, and can answer without a length, stop
// half-way through a body, redirect, or act as a proxy. Nothing reaches another address.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace koru::test {

class HttpServer {
public:
    enum class Mode {
        Whole,      // Content-Length and the whole body
        NoLength,   // no Content-Length: the body, then the connection closes
        StopHalf,   // the whole length announced, half the body sent, then the connection closes
        Redirect,   // 302 to `body` (a path or a URL)
    };

    // Listens on 127.0.0.1 on a free port (port() is 0 when that failed).
    HttpServer();
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Serves `body` at `path` ("/list.ini"); a path not served answers 404.
    void serve(const std::string& path, const std::string& body, Mode mode = Mode::Whole);
    int port() const { return port_; }
    // "http://127.0.0.1:PORT" + path.
    std::string url(const std::string& path) const;
    // The request lines and User-Agent values seen so far ("GET /x HTTP/1.1").
    std::vector<std::string> requests();
    std::vector<std::string> userAgents();

private:
    struct Route {
        std::string body;
        Mode mode;
    };
    void run();
    void answer(int client);

    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::map<std::string, Route> routes_;
    std::vector<std::string> requests_;
    std::vector<std::string> agents_;
    std::thread thread_;
};

}  // namespace koru::test
