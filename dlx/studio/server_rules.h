// Who may talk to the studio. A page on another site can make the browser
// send requests to a local port: its Origin gives it away. A name of the
// attacker's that resolves to 127.0.0.1 (DNS rebinding) gives itself away in
// the Host header. So both must name this server: a loopback name with its
// port, or, when bound to another address, that address or another IP
// literal (no DNS name can be rebound to a literal).
#pragma once

#include <string>

namespace morvane::dlx {

struct RequestRules {
    std::string listen;  // the bound address
    int port = 0;

    bool hostAllowed(const std::string& host) const;
    // "http://" and an allowed host; "null" and anything else are foreign.
    bool originAllowed(const std::string& origin) const;
};

bool isLoopbackAddress(const std::string& address);

}  // namespace morvane::dlx
