// The studio's server against clients that hold its connections: requests
// sent a line at a time, bodies that stop half way, connections opened and
// left idle, and more connections than it serves. Each is a real socket on
// the loopback interface; the server runs with short deadlines so that the
// cases take a second or two. Whatever the others do, a fresh request gets
// its answer, and a connection past the queue is refused at once.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "dlx/studio/studio.h"
#include "tests/dlx/tool_harness.h"

namespace morvane::dlx::test {
namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// One connection to the server, written and read byte for byte.
class RawClient {
public:
    explicit RawClient(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~RawClient() {
        if (fd_ >= 0) ::close(fd_);
    }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool connected() const { return connected_; }
    // False once the server has closed the connection.
    bool send(const std::string& bytes) {
        return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    // What arrives until the server closes the connection or `seconds` pass.
    std::string receive(double seconds) {
        std::string text;
        const auto until = Clock::now() + std::chrono::duration<double>(seconds);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
            pollfd ready{fd_, POLLIN, 0};
            if (left <= 0 || ::poll(&ready, 1, static_cast<int>(left)) <= 0) return text;
            char buffer[4096];
            const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
            if (got <= 0) {
                closed_ = true;
                return text;
            }
            text.append(buffer, static_cast<std::size_t>(got));
        }
    }
    bool closed() const { return closed_; }

private:
    int fd_;
    bool connected_ = false;
    bool closed_ = false;
};

// Sends each client one more line every `period` on a thread of its own
// until stopped, as a client that never finishes its request does.
class Trickle {
public:
    Trickle(std::vector<std::unique_ptr<RawClient>>& clients, const std::string& line)
        : thread_([this, &clients, line] {
              while (!stop_) {
                  for (auto& client : clients) client->send(line);
                  std::this_thread::sleep_for(std::chrono::milliseconds(50));
              }
          }) {}
    ~Trickle() {
        stop_ = true;
        thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class StudioConnectionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        writeText(root / "echo.json", readText(example("echo")));
        StudioOptions options;
        options.design = (root / "echo.json").string();
        options.plugin = MORVANE_PLUGIN_PATH;
        options.installDir = (root / "install").string();
        options.limits = limits;
        server = std::make_unique<StudioServer>(options);
        port = server->bind();
        thread = std::thread([this] { server->run(); });
        for (int i = 0; i < 200 && answer().status != 200; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    void TearDown() override {
        server->stop();
        thread.join();
    }

    struct Answer {
        int status = 0;  // 0: none before the client gave up
        double seconds = 0.0;
    };
    // A fresh request on a connection of its own, as the page makes one.
    Answer answer() const {
        httplib::Client client("127.0.0.1", port);
        client.set_read_timeout(4, 0);
        const auto start = Clock::now();
        httplib::Result result = client.Get("/api/files");
        return {result ? result->status : 0, secondsSince(start)};
    }

    // Each sends `start` as soon as it is connected, as a client does.
    std::vector<std::unique_ptr<RawClient>> open(int count, const std::string& start = {}) const {
        std::vector<std::unique_ptr<RawClient>> clients;
        for (int i = 0; i < count; ++i) {
            clients.push_back(std::make_unique<RawClient>(port));
            EXPECT_TRUE(clients.back()->connected());
            if (!start.empty()) clients.back()->send(start);
        }
        return clients;
    }

    std::string host() const { return "Host: 127.0.0.1:" + std::to_string(port) + "\r\n"; }

    const ConnectionLimits limits = [] {
        ConnectionLimits l;
        l.headerSeconds = 0.5;
        l.requestSeconds = 3.0;
        l.bodyBytesPerSecond = 1e6;
        l.idleSeconds = 5.0;
        l.yieldSeconds = 0.05;
        l.workers = 8;
        l.waiting = 8;
        return l;
    }();
    TempDir root;
    std::unique_ptr<StudioServer> server;
    int port = 0;
    std::thread thread;
};

// Slow clients that fill the workers and all but one place in the queue,
// each sending one more header line, or one more byte of its body, every
// 50 ms: each is cut off at its deadline with a 408 (a body has the time
// its length takes at the slowest rate allowed), and the fresh request is
// answered once the first ones are.
TEST_F(StudioConnectionsTest, ASlowRequestIsCutOffAtItsDeadline) {
    struct Case {
        const char* name;
        std::string start;  // sent at once
        std::string more;   // sent again and again
        const char* says;   // in the 408's message
    };
    const std::vector<Case> cases = {
        {"headers a line at a time", "GET /api/files HTTP/1.1\r\n" + host(), "X-More: 1\r\n", "headers"},
        {"a body that never ends",
         "POST /api/check HTTP/1.1\r\n" + host() + "Content-Type: application/json\r\nContent-Length: 100000\r\n\r\n{",
         " ", "in full within 0.6 s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::unique_ptr<RawClient>> slow = open(limits.workers + limits.waiting - 1, c.start);
        Answer fresh;
        {
            Trickle trickle(slow, c.more);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            fresh = answer();
        }
        EXPECT_EQ(fresh.status, 200) << "after " << fresh.seconds << " s";
        EXPECT_LT(fresh.seconds, 2.5);
        for (auto& client : slow) {
            const std::string reply = client->receive(2.0);
            EXPECT_EQ(reply.rfind("HTTP/1.1 408 ", 0), 0u) << reply;
            EXPECT_NE(reply.find(c.says), std::string::npos) << reply;
            EXPECT_TRUE(client->closed());
        }
    }
}

// A request sent in pieces within its deadlines, and a second one on the
// same connection, are answered as any other.
TEST_F(StudioConnectionsTest, ARequestWithinItsDeadlinesIsServedAndTheConnectionKept) {
    RawClient client(port);
    ASSERT_TRUE(client.connected());
    const std::string request = "GET /api/files HTTP/1.1\r\n" + host() + "\r\n";
    for (std::size_t at = 0; at < request.size(); at += 16) {
        ASSERT_TRUE(client.send(request.substr(at, 16)));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::string reply = client.receive(0.5);
    EXPECT_EQ(reply.rfind("HTTP/1.1 200 ", 0), 0u) << reply;
    EXPECT_FALSE(client.closed());
    ASSERT_TRUE(client.send(request));
    reply = client.receive(0.5);
    EXPECT_EQ(reply.rfind("HTTP/1.1 200 ", 0), 0u) << reply;
}

// Connections that say nothing give their workers up as soon as another
// connection waits, not after the idle time.
TEST_F(StudioConnectionsTest, IdleConnectionsMakeWayForARequest) {
    std::vector<std::unique_ptr<RawClient>> idle = open(limits.workers + limits.waiting - 2);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const Answer fresh = answer();
    EXPECT_EQ(fresh.status, 200);
    EXPECT_LT(fresh.seconds, 1.5);
    for (auto& client : idle) EXPECT_EQ(client->receive(0.05), "");
}

// Past the workers and the queue a connection is refused at once with a
// 503 and a message; once the slow clients are cut off, requests pass
// again at once.
TEST_F(StudioConnectionsTest, ConnectionsPastTheQueueAreRefusedAtOnce) {
    std::vector<std::unique_ptr<RawClient>> slow = open(limits.workers + limits.waiting, "GET /api/files HTTP/1.1\r\n");
    {
        Trickle trickle(slow, "X-More: 1\r\n");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        RawClient refused(port);
        ASSERT_TRUE(refused.connected());
        const auto start = Clock::now();
        const std::string reply = refused.receive(2.0);
        EXPECT_LT(secondsSince(start), 0.5);
        EXPECT_EQ(reply.rfind("HTTP/1.1 503 ", 0), 0u) << reply;
        EXPECT_NE(reply.find("busy"), std::string::npos) << reply;
        EXPECT_TRUE(refused.closed());
    }
    for (auto& client : slow) EXPECT_EQ(client->receive(2.0).rfind("HTTP/1.1 408 ", 0), 0u);
    const Answer later = answer();
    EXPECT_EQ(later.status, 200);
    EXPECT_LT(later.seconds, 0.5);
}

}  // namespace
}  // namespace morvane::dlx::test
