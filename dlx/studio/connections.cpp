#include "dlx/studio/connections.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "dlx/studio/api.h"

namespace morvane::dlx {

namespace {

using Clock = std::chrono::steady_clock;

Clock::duration seconds(double value) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(value));
}

std::string secondsText(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g s", value);
    return text;
}

// A whole reply written straight to the socket, for the cases where the
// server answers without cpp-httplib: it never waits for the client.
void sendReply(int sock, int status, const char* reason, const std::string& message, const char* extra = "") {
    const std::string body = errorBody(message);
    const std::string reply = "HTTP/1.1 " + std::to_string(status) + " " + reason +
                              "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                              "\r\nConnection: close\r\nX-Content-Type-Options: nosniff\r\n" + extra + "\r\n" + body;
    (void)::send(sock, reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

// Waits for `events` on the socket until `deadline`, a slice at a time so
// that a server being stopped is seen; false at the deadline or the stop.
bool waitFor(int sock, short events, Clock::time_point deadline, const std::atomic<socket_t>& server) {
    for (;;) {
        if (server.load() == INVALID_SOCKET) return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd ready{sock, events, 0};
        const int got = ::poll(&ready, 1, static_cast<int>(std::min<long long>(left, 100)));
        if (got > 0) return true;
        if (got < 0 && errno != EINTR) return false;
    }
}

// One connection's stream for cpp-httplib's request parser and reply
// writer. Each request has two deadlines from its first byte: one for the
// request line and headers (the empty line that ends them), one for the
// whole request with its body; the reply has its own. A request that
// misses one gets a 408 and the connection is closed.
class DeadlineStream final : public httplib::Stream {
public:
    DeadlineStream(int sock, const ConnectionLimits& limits, const std::atomic<socket_t>& server)
        : sock_(sock), limits_(limits), server_(server) {}

    // Waits for the next request's first byte: for the idle time, or the
    // shorter yield time while `othersWait()` says a connection waits for
    // a worker. False when the connection should close.
    template <class Waiting>
    bool awaitRequest(Waiting othersWait) {
        const Clock::time_point start = Clock::now();
        while (begin_ == end_) {
            if (server_.load() == INVALID_SOCKET) return false;
            const double limit = othersWait() ? limits_.yieldSeconds : limits_.idleSeconds;
            const Clock::time_point until =
                std::min(start + seconds(limit), Clock::now() + std::chrono::milliseconds(20));
            if (Clock::now() >= start + seconds(limit)) return false;
            if (waitFor(sock_, POLLIN, until, server_)) break;
        }
        const Clock::time_point now = Clock::now();
        started_ = now;
        headersBy_ = now + seconds(limits_.headerSeconds);
        requestBy_ = now + seconds(limits_.requestSeconds);
        inHeaders_ = true;
        headerText_.clear();
        newline_ = false;
        replying_ = false;
        return true;
    }

    bool timedOut() const { return timedOut_; }

    bool is_readable() const override {
        return timedOut_ ? false : begin_ < end_ || waitFor(sock_, POLLIN, readDeadline(), server_);
    }

    bool is_writable() const override {
        return !timedOut_ &&
               waitFor(sock_, POLLOUT, replying_ ? replyBy_ : Clock::now() + seconds(limits_.requestSeconds), server_);
    }

    ssize_t read(char* ptr, size_t size) override {
        if (timedOut_) return -1;
        if (begin_ == end_) {
            // What has arrived is taken without waiting; the deadline holds
            // for a client that keeps sending as for one that stops.
            ssize_t got;
            for (;;) {
                if (Clock::now() >= readDeadline()) {
                    timeOut();
                    return -1;
                }
                got = ::recv(sock_, buffer_, sizeof buffer_, MSG_DONTWAIT);
                if (got >= 0 || errno == EINTR) {
                    if (got >= 0) break;
                    continue;
                }
                if (errno != EAGAIN && errno != EWOULDBLOCK) break;
                if (!waitFor(sock_, POLLIN, readDeadline(), server_)) {
                    timeOut();
                    return -1;
                }
            }
            if (got <= 0) return got;
            begin_ = 0;
            end_ = static_cast<std::size_t>(got);
        }
        const std::size_t count = std::min(size, end_ - begin_);
        std::memcpy(ptr, buffer_ + begin_, count);
        if (inHeaders_) seeHeaderBytes(buffer_ + begin_, count);
        begin_ += count;
        return static_cast<ssize_t>(count);
    }

    ssize_t write(const char* ptr, size_t size) override {
        // A request that missed its deadline has had its 408; the parser's
        // own reply to the broken request goes nowhere.
        if (timedOut_) return -1;
        if (!replying_) {
            replying_ = true;
            replyBy_ = Clock::now() + seconds(limits_.requestSeconds);
        }
        // Never blocking in send: a client that reads slowly takes what
        // fits, and the deadline holds.
        for (;;) {
            if (!waitFor(sock_, POLLOUT, replyBy_, server_)) return -1;
            const ssize_t sent = ::send(sock_, ptr, size, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent >= 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) return sent;
        }
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        if (::getpeername(sock_, reinterpret_cast<sockaddr*>(&address), &length) == 0) name(address, length, ip, port);
    }

    void get_local_ip_and_port(std::string& ip, int& port) const override {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        if (::getsockname(sock_, reinterpret_cast<sockaddr*>(&address), &length) == 0) name(address, length, ip, port);
    }

    socket_t socket() const override { return sock_; }

private:
    static void name(const sockaddr_storage& address, socklen_t length, std::string& ip, int& port) {
        char host[NI_MAXHOST];
        char service[NI_MAXSERV];
        if (::getnameinfo(reinterpret_cast<const sockaddr*>(&address), length, host, sizeof host, service,
                          sizeof service, NI_NUMERICHOST | NI_NUMERICSERV) == 0) {
            ip = host;
            port = std::atoi(service);
        }
    }

    Clock::time_point readDeadline() const { return inHeaders_ ? std::min(headersBy_, requestBy_) : requestBy_; }

    // The headers end at an empty line; a lone LF ends a line as well.
    void seeHeaderBytes(const char* bytes, std::size_t count) {
        for (std::size_t i = 0; i < count && inHeaders_; ++i) {
            if (headerText_.size() < MaxHeaderText) {
                headerText_ += static_cast<char>(std::tolower(static_cast<unsigned char>(bytes[i])));
            }
            if (bytes[i] == '\n') {
                if (newline_) headersDone();
                newline_ = true;
            } else if (bytes[i] != '\r') {
                newline_ = false;
            }
        }
    }

    // A body of a stated length has the time that length takes at the
    // slowest rate allowed, counted from the headers' end, within the
    // request's own deadline: a few bytes never hold a worker for long.
    void headersDone() {
        inHeaders_ = false;
        const std::size_t at = headerText_.find("\ncontent-length:");
        if (at == std::string::npos) return;
        const double length = std::strtod(headerText_.c_str() + at + 16, nullptr);
        if (!(length >= 0.0)) return;
        const double wait = limits_.headerSeconds + length / std::max(limits_.bodyBytesPerSecond, 1.0);
        if (wait < limits_.requestSeconds) requestBy_ = std::min(requestBy_, Clock::now() + seconds(wait));
    }

    void timeOut() {
        timedOut_ = true;
        if (server_.load() == INVALID_SOCKET) return;
        const std::string message =
            inHeaders_ && headersBy_ <= requestBy_
                ? "the request's headers did not arrive within " + secondsText(limits_.headerSeconds)
                : "the request did not arrive in full within " +
                      secondsText(std::round(std::chrono::duration<double>(requestBy_ - started_).count() * 10) / 10);
        sendReply(sock_, 408, "Request Timeout", message + "; the connection is closed");
    }

    int sock_;
    const ConnectionLimits& limits_;
    const std::atomic<socket_t>& server_;
    char buffer_[16384];
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    static constexpr std::size_t MaxHeaderText = 16384;
    std::string headerText_;  // lower case, as far as MaxHeaderText
    Clock::time_point started_;
    Clock::time_point headersBy_;
    Clock::time_point requestBy_;
    Clock::time_point replyBy_;
    bool inHeaders_ = true;
    bool newline_ = false;
    bool replying_ = false;
    bool timedOut_ = false;
};

}  // namespace

// cpp-httplib's thread pool with a bounded queue. A connection the queue
// has no room for is not dropped, which would leak its socket, but run on
// the accepting thread, where process_and_close_socket refuses it.
class BoundedServer::Pool final : public httplib::TaskQueue {
public:
    Pool(int workers, int waiting)
        : workers_(static_cast<std::size_t>(std::max(workers, 1))),
          capacity_(workers_ + static_cast<std::size_t>(std::max(waiting, 0))) {
        for (std::size_t i = 0; i < workers_; ++i) threads_.emplace_back([this] { work(); });
    }

    // Connections held are those being served and those queued; a queued
    // one that a free worker is about to take is not waiting.
    void enqueue(std::function<void()> job) override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (jobs_.size() + busy_ < capacity_) {
                jobs_.push_back(std::move(job));
                count();
                ready_.notify_one();
                return;
            }
        }
        job();
    }

    void shutdown() override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        ready_.notify_all();
        for (std::thread& thread : threads_) thread.join();
    }

    bool onWorker() const {
        const std::thread::id self = std::this_thread::get_id();
        return std::any_of(threads_.begin(), threads_.end(), [&](const std::thread& t) { return t.get_id() == self; });
    }

    bool othersWait() const { return waiting_.load(std::memory_order_relaxed) > 0; }

private:
    // Queued connections are still served once stopping: each sees the
    // server closed and closes at once.
    void work() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                ready_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
                if (jobs_.empty()) return;
                job = std::move(jobs_.front());
                jobs_.pop_front();
                ++busy_;
                count();
            }
            job();
            std::lock_guard<std::mutex> lock(mutex_);
            --busy_;
            count();
        }
    }

    void count() {
        const std::size_t held = jobs_.size() + busy_;
        waiting_.store(held > workers_ ? held - workers_ : 0, std::memory_order_relaxed);
    }

    const std::size_t workers_;
    const std::size_t capacity_;
    std::size_t busy_ = 0;
    std::vector<std::thread> threads_;
    std::deque<std::function<void()>> jobs_;
    std::atomic<std::size_t> waiting_{0};
    bool stopping_ = false;
    std::mutex mutex_;
    std::condition_variable ready_;
};

BoundedServer::BoundedServer(const ConnectionLimits& limits) : limits_(limits) {
    new_task_queue = [this] {
        pool_ = new Pool(limits_.workers, limits_.waiting);
        return pool_;
    };
}

void BoundedServer::widenAcceptQueue() {
    // Listening again on a listening socket sets its backlog anew.
    const socket_t sock = svr_sock_.load();
    if (sock != INVALID_SOCKET) ::listen(sock, 128);
}

bool BoundedServer::process_and_close_socket(socket_t sock) {
    if (!pool_->onWorker()) {
        // Read what the client has sent, so that closing does not reset the
        // connection before it reads the reply.
        char scratch[4096];
        for (int i = 0; i < 16 && ::recv(sock, scratch, sizeof scratch, MSG_DONTWAIT) > 0; ++i) {
        }
        sendReply(sock, 503, "Service Unavailable",
                  "the studio is busy with " + std::to_string(limits_.workers + limits_.waiting) +
                      " connections; try again in a moment",
                  "Retry-After: 1\r\n");
        ::shutdown(sock, SHUT_RDWR);
        ::close(sock);
        return false;
    }
    DeadlineStream stream(sock, limits_, svr_sock_);
    bool ok = true;
    for (std::size_t served = 0; ok && served < keep_alive_max_count_; ++served) {
        if (!stream.awaitRequest([this] { return pool_->othersWait(); })) break;
        bool closed = false;
        ok = process_request(stream, served + 1 == keep_alive_max_count_, closed, nullptr) && !closed &&
             !stream.timedOut();
    }
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return ok;
}

}  // namespace morvane::dlx
