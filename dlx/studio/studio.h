// dlx studio: a local web server where a design is drawn, edited, heard and
// installed in the browser. It serves the page built into the executable and
// a JSON API (dlx/studio/README.md) over the code the other dlx commands
// use. It listens on the loopback interface unless told otherwise and only
// answers requests addressed to it by that name.
#pragma once

#include <memory>
#include <string>

namespace morvane::dlx {

// How long a client may take and how many connections the server holds.
// Each connection has a worker while it is open; a client that sends a
// request slowly or keeps a connection idle must not keep the others from
// an answer, so every request has deadlines, an idle connection gives its
// worker up to one that waits, and past the queue a connection is refused.
struct ConnectionLimits {
    double headerSeconds = 5.0;    // the request line and headers, from their first byte
    double requestSeconds = 60.0;  // the whole request with its body, likewise; the whole reply likewise
    // A body of a stated length has headerSeconds more than that length
    // takes at this rate, from the end of the headers (within requestSeconds).
    double bodyBytesPerSecond = 1 << 20;
    double idleSeconds = 5.0;   // an open connection waiting for its (next) request
    double yieldSeconds = 0.2;  // the same while another connection waits for a worker
    int workers = 8;            // connections served at once
    int waiting = 16;           // connections queued for a worker; more are refused with 503
};

struct StudioOptions {
    std::string design;                // empty: a new design, untitled.json in the current folder
    int port = 0;                      // 0: a free port
    std::string listen = "127.0.0.1";  // the address to bind
    std::string installDir;            // empty: the dlx install default folder
    std::string plugin;                // the plug-in library; empty: as dlx render finds it
    ConnectionLimits limits;
};

class StudioServer {
public:
    // Throws ToolError when the design's folder or the design cannot be used.
    explicit StudioServer(const StudioOptions& options);
    ~StudioServer();
    StudioServer(const StudioServer&) = delete;
    StudioServer& operator=(const StudioServer&) = delete;

    // Binds the address; returns the port. Throws ToolError.
    int bind();
    // Answers requests until stop(); call after bind().
    void run();
    void stop();
    std::string url() const;
    // One request's bytes, answered by the handlers a connection reaches,
    // without a socket (for the fuzzer); the reply's bytes. Before bind()
    // the port is 0, so the Host header names localhost:0.
    std::string answer(const std::string& request);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Binds, prints the address, and serves until the process ends.
void runStudio(const StudioOptions& options);

}  // namespace morvane::dlx
