// The studio's HTTP server with bounds on what a client may hold. cpp-httplib
// gives each connection a worker for as long as the client keeps it open,
// bounds each read but not a request as a whole, and queues connections
// without end, so a few clients that send a header line every second, or
// open connections and say nothing, leave everyone else without an answer.
// Here a connection reads through a stream that keeps the request's
// deadlines (ConnectionLimits), an idle connection gives up its worker as
// soon as another connection waits for one, and a connection that finds
// the workers busy and the queue full is refused at once with a 503.
#pragma once

#include <httplib.h>

#include "dlx/studio/studio.h"

namespace morvane::dlx {

class BoundedServer : public httplib::Server {
public:
    explicit BoundedServer(const ConnectionLimits& limits);

    // cpp-httplib listens with room for 5 connections not yet accepted;
    // a burst of more waits a second for the client to try again. Call
    // after binding.
    void widenAcceptQueue();

private:
    class Pool;
    // Called by cpp-httplib's accepting loop, on a worker for a connection
    // the queue took, or on the accepting thread itself for one it refused.
    bool process_and_close_socket(socket_t sock) override;

    ConnectionLimits limits_;
    Pool* pool_ = nullptr;  // made for, and owned by, the accepting loop
};

}  // namespace morvane::dlx
