/*
 * Decides from the Host and Origin header texts whether a request is meant for this server. An
 * origin loses its scheme and then goes through the same host test, which reads the port and bound
 * address kept in RequestRules.
 */
#include "dlx/studio/server_rules.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>

namespace morvane::dlx {

namespace {

bool isIpv4(const std::string& text) {
    in_addr address{};
    return inet_pton(AF_INET, text.c_str(), &address) == 1;
}

bool isIpv6(const std::string& text) {
    in6_addr address{};
    return inet_pton(AF_INET6, text.c_str(), &address) == 1;
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace

bool isLoopbackAddress(const std::string& address) {
    return address == "localhost" || address == "::1" || address.rfind("127.", 0) == 0;
}

bool RequestRules::hostAllowed(const std::string& given) const {
    const std::string host = lower(given);
    // The last colon splits off the port: "[::1]:8080" gives "[::1]" and 8080. A bare "[::1]"
    // would leave "1]" as its port and is refused by the digit test.
    const std::size_t colon = host.rfind(':');
    if (colon == std::string::npos || colon + 1 == host.size()) return false;
    const std::string portText = host.substr(colon + 1);
    // Digits alone, five at most, keep stoi below from throwing.
    if (portText.size() > 5 ||
        !std::all_of(portText.begin(), portText.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return false;
    }
    if (std::stoi(portText) != port) return false;
    const std::string name = host.substr(0, colon);
    if (name == "localhost" || name == "127.0.0.1" || name == "[::1]") return true;
    // Bound to loopback, the server takes no literal beyond the names above.
    if (isLoopbackAddress(listen)) return false;
    if (isIpv4(name)) return true;
    return name.size() > 2 && name.front() == '[' && name.back() == ']' && isIpv6(name.substr(1, name.size() - 2));
}

bool RequestRules::originAllowed(const std::string& origin) const {
    const std::string scheme = "http://";
    if (lower(origin.substr(0, scheme.size())) != scheme) return false;
    return hostAllowed(origin.substr(scheme.size()));
}

}  // namespace morvane::dlx
