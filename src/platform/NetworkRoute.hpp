#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kova::platform {

// An HTTP proxy that carries HTTPS and WebSocket traffic through CONNECT
// tunnels. The credentials, when the setting carries any, are secrets: only
// url() and endpoint() may reach a log line.
struct Proxy {
    std::string host; // a name or an address, IPv6 without brackets
    std::uint16_t port = 0;
    std::optional<std::string> user;
    std::optional<std::string> password;

    // "host:port" ("[::1]:3128"): what logs and error texts name.
    std::string endpoint() const;
    // "http://host:port", without credentials.
    std::string url() const;
    // "http://user:password@host:port" with both percent-encoded, for the
    // environment of a child that reads the conventional variables.
    std::string urlWithCredentials() const;

    bool operator==(const Proxy&) const = default;
};

// The proxy setting that applies cannot be used. The message names the
// setting, never its value (which may carry a password).
class ProxySettingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// How the machine reaches a server: which proxy serves a URL and which roots
// to trust. Every call asks the system afresh (proxies change when a laptop
// moves) and is cheap: no process is started. Any thread may call it.
class NetworkRoute {
public:
    virtual ~NetworkRoute() = default;
    // The proxy for an http, https, ws or wss URL; absent: connect directly.
    // A URL that does not parse goes direct (its own connection fails).
    // Throws ProxySettingError for an unusable setting.
    virtual std::optional<Proxy> proxyFor(std::string_view url) const = 0;
    // The roots to trust, as PEM certificates; absent: the TLS library's
    // default store, which on Linux is the system's.
    virtual std::optional<std::string> trustAnchorsPem() const = 0;
};

// The implementation for the machine the program runs on.
std::shared_ptr<const NetworkRoute> systemNetworkRoute();

// -- The rules both implementations share --------------------------------

// Scheme (lower case), host (lower case, IPv6 without brackets, no trailing
// dot) and port (the scheme's default when absent) of a URL.
struct UrlTarget {
    std::string scheme;
    std::string host;
    std::uint16_t port = 0;
};
std::optional<UrlTarget> parseUrlTarget(std::string_view url);

// "host:port", IPv6 in brackets.
std::string endpointText(std::string_view host, std::uint16_t port);

// A proxy setting's value: "http://[user[:password]@]host[:port][/]", the
// scheme optional, the port 1080 when absent, credentials percent-decoded.
// settingName names the setting in the error.
Proxy parseProxyUrl(std::string_view text, std::string_view settingName);

// Whether a bypass list ("no_proxy", the Mac's exceptions) sends the target
// direct. Entries are separated by commas or white space and compared without
// regard to case: "*" (everything), a domain with or without a leading "." or
// "*." (the domain and every name below it), an IP address, a CIDR block
// ("10.0.0.0/8", "fe80::/10"; IPv4 may be shortened: "169.254/16"), each
// optionally with ":port" ("[v6]:port") to match that port only.
bool bypassListMatches(std::string_view list, const UrlTarget& target);

// The conventional variables: for https (and wss) "https_proxy",
// "HTTPS_PROXY", "all_proxy", "ALL_PROXY"; for http (and ws) "http_proxy"
// (never the upper-case form, which a CGI request could set), "all_proxy",
// "ALL_PROXY"; the first non-blank one wins. "no_proxy" (or, when that is
// unset, "NO_PROXY") lists the targets that go direct.
class EnvironmentNetworkRoute final : public NetworkRoute {
public:
    using Lookup = std::function<std::optional<std::string>(const std::string& name)>;
    explicit EnvironmentNetworkRoute(Lookup lookup);

    std::optional<Proxy> proxyFor(std::string_view url) const override;
    // The default store.
    std::optional<std::string> trustAnchorsPem() const override { return std::nullopt; }

private:
    Lookup lookup_;
};

// Manual proxy settings in the shape of the Mac's network preferences.
struct ManualProxySettings {
    std::optional<Proxy> httpProxy;  // for http and ws
    std::optional<Proxy> httpsProxy; // for https and wss
    std::vector<std::string> exceptions;
    bool excludeSimpleHostnames = false; // names without a dot go direct
};

// Whether the settings' exceptions send the target direct.
bool bypassesManualProxy(const ManualProxySettings& settings, const UrlTarget& target);
// The manual proxy for the target, the exceptions applied.
std::optional<Proxy> manualProxyFor(const ManualProxySettings& settings, const UrlTarget& target);

} // namespace kova::platform
