#include "platform/NetworkRoute.hpp"

#include <gtest/gtest.h>
#include <map>

namespace kova {
namespace {

using platform::Proxy;

std::optional<Proxy> proxyUnder(const std::map<std::string, std::string>& environment, std::string_view url) {
    const platform::EnvironmentNetworkRoute route([&](const std::string& name) -> std::optional<std::string> {
        const auto found = environment.find(name);
        return found == environment.end() ? std::nullopt : std::optional(found->second);
    });
    return route.proxyFor(url);
}

std::string endpointUnder(const std::map<std::string, std::string>& environment, std::string_view url) {
    const auto proxy = proxyUnder(environment, url);
    return proxy ? proxy->endpoint() : "direct";
}

Proxy proxyAt(std::string host, std::uint16_t port) {
    Proxy proxy;
    proxy.host = std::move(host);
    proxy.port = port;
    return proxy;
}

bool bypassed(std::string_view list, std::string_view url) {
    return platform::bypassListMatches(list, *platform::parseUrlTarget(url));
}

TEST(NetworkRoute, EnvironmentVariablesFollowTheUsualPrecedence) {
    const std::string wss = "wss://desk.example.com/api/agent/control";
    EXPECT_EQ(endpointUnder({}, wss), "direct");
    EXPECT_EQ(endpointUnder({{"https_proxy", "a:1"}, {"HTTPS_PROXY", "b:2"}, {"all_proxy", "c:3"}}, wss),
              "a:1");
    // A blank variable counts as unset.
    EXPECT_EQ(endpointUnder({{"https_proxy", " "}, {"HTTPS_PROXY", "b:2"}}, "https://x.example.com"), "b:2");
    EXPECT_EQ(endpointUnder({{"all_proxy", "c:3"}, {"ALL_PROXY", "d:4"}}, wss), "c:3");
    EXPECT_EQ(endpointUnder({{"ALL_PROXY", "d:4"}}, "https://x.example.com"), "d:4");
    // Plain http: never the upper-case HTTP_PROXY (a CGI request can set it), never https_proxy.
    EXPECT_EQ(endpointUnder({{"HTTP_PROXY", "e:5"}, {"https_proxy", "a:1"}}, "ws://x.example.com"), "direct");
    EXPECT_EQ(endpointUnder({{"http_proxy", "f:6"}, {"ALL_PROXY", "d:4"}}, "http://x.example.com"), "f:6");

    // no_proxy first, and a set lower-case list wins even when empty.
    const std::map<std::string, std::string> bypassing{
        {"https_proxy", "a:1"}, {"no_proxy", "desk.example.com"}, {"NO_PROXY", "*"}};
    EXPECT_EQ(endpointUnder(bypassing, wss), "direct");
    EXPECT_EQ(endpointUnder(bypassing, "https://other.example.com"), "a:1");
    EXPECT_EQ(endpointUnder({{"https_proxy", "a:1"}, {"no_proxy", ""}, {"NO_PROXY", "*"}}, wss), "a:1");
    EXPECT_EQ(endpointUnder({{"https_proxy", "a:1"}, {"NO_PROXY", "*"}}, wss), "direct");
    // Nothing to route for what is no URL or not HTTP.
    EXPECT_EQ(endpointUnder({{"all_proxy", "c:3"}}, "not a url"), "direct");
    EXPECT_EQ(endpointUnder({{"all_proxy", "c:3"}}, "ftp://x.example.com/"), "direct");
}

TEST(NetworkRoute, BypassListsMatchNamesAddressesBlocksAndPorts) {
    EXPECT_TRUE(bypassed("*", "https://anything.example"));
    EXPECT_TRUE(bypassed("example.com", "https://api.example.com"));
    EXPECT_TRUE(bypassed("EXAMPLE.com.", "https://Example.COM"));
    EXPECT_TRUE(bypassed(".example.com", "https://example.com"));
    EXPECT_TRUE(bypassed("*.local", "wss://mac-mini.local/x"));
    EXPECT_FALSE(bypassed("example.com", "https://badexample.com"));
    EXPECT_FALSE(bypassed("*.example.com", "https://example.org"));
    // Lists separated by commas or white space, blanks ignored.
    EXPECT_TRUE(bypassed(" intranet , ,localhost\tdesk.example.com", "https://desk.example.com"));
    EXPECT_FALSE(bypassed(" , ", "https://desk.example.com"));

    EXPECT_TRUE(bypassed("127.0.0.1", "https://127.0.0.1:8443"));
    EXPECT_TRUE(bypassed("10.0.0.0/8", "https://10.20.30.40"));
    EXPECT_FALSE(bypassed("10.0.0.0/8", "https://11.0.0.1"));
    EXPECT_TRUE(bypassed("169.254/16", "https://169.254.3.4"));
    EXPECT_TRUE(bypassed("fe80::/10", "https://[fe80::1]/"));
    EXPECT_TRUE(bypassed("::1", "https://[0:0::1]/"));
    EXPECT_FALSE(bypassed("10.0.0.0/8", "https://ten.example.com"));
    EXPECT_FALSE(bypassed("10.0.0.0/40", "https://10.0.0.1"));
    EXPECT_FALSE(bypassed("127.0.0.1", "https://127.0.0.2"));

    EXPECT_TRUE(bypassed("desk.example.com:8443", "https://desk.example.com:8443/x"));
    EXPECT_FALSE(bypassed("desk.example.com:8443", "https://desk.example.com/x"));
    EXPECT_TRUE(bypassed("[::1]:443", "wss://[::1]/"));
    EXPECT_FALSE(bypassed("[::1]:80", "wss://[::1]/"));
    EXPECT_FALSE(bypassed("desk.example.com:http", "https://desk.example.com"));
}

TEST(NetworkRoute, ProxyUrlsParseWithCredentialsAndRefuseWhatCannotTunnel) {
    EXPECT_EQ(platform::parseProxyUrl("proxy.corp:3128", "https_proxy"), proxyAt("proxy.corp", 3128));
    EXPECT_EQ(platform::parseProxyUrl(" HTTP://Proxy.Corp/ ", "https_proxy"), proxyAt("proxy.corp", 1080));
    EXPECT_EQ(platform::parseProxyUrl("http://[::1]:8080", "https_proxy").endpoint(), "[::1]:8080");
    const auto withCredentials = platform::parseProxyUrl("http://anna%40corp:p%3Ass%20w@10.0.0.5:8080", "x");
    EXPECT_EQ(withCredentials, (Proxy{"10.0.0.5", 8080, "anna@corp", "p:ss w"}));
    EXPECT_EQ(withCredentials.url(), "http://10.0.0.5:8080");
    // What goes into a child's environment reads back the same.
    const Proxy awkward{"proxy.corp", 3128, "dom\\anna", "a:b@c/d%e f"};
    EXPECT_EQ(platform::parseProxyUrl(awkward.urlWithCredentials(), "x"), awkward);
    EXPECT_EQ(proxyAt("proxy.corp", 3128).urlWithCredentials(), "http://proxy.corp:3128");

    for (const auto* bad :
         {"socks5://user:secret@proxy:1080", "https://user:secret@proxy:443", "http://user:secret@:3128",
          "http://user:secret@proxy:0", "http://user:secret@[::1"}) {
        try {
            platform::parseProxyUrl(bad, "HTTPS_PROXY");
            ADD_FAILURE() << bad;
        } catch (const platform::ProxySettingError& error) {
            const std::string text = error.what();
            EXPECT_NE(text.find("HTTPS_PROXY"), std::string::npos) << text;
            EXPECT_EQ(text.find("secret"), std::string::npos) << text;
        }
    }
}

TEST(NetworkRoute, ManualSettingsApplyExceptionsAndChooseByScheme) {
    platform::ManualProxySettings settings;
    settings.httpProxy = proxyAt("web.corp", 80);
    settings.httpsProxy = proxyAt("secure.corp", 8443);
    settings.exceptions = {"*.local", "169.254/16"};
    const auto chosen = [&](std::string_view url) {
        const auto proxy = platform::manualProxyFor(settings, *platform::parseUrlTarget(url));
        return proxy ? proxy->endpoint() : "direct";
    };
    EXPECT_EQ(chosen("wss://desk.example.com/c"), "secure.corp:8443");
    EXPECT_EQ(chosen("ws://desk.example.com/c"), "web.corp:80");
    EXPECT_EQ(chosen("https://printer.local"), "direct");
    EXPECT_EQ(chosen("https://169.254.10.1"), "direct");
    EXPECT_EQ(chosen("https://intranet"), "secure.corp:8443");
    settings.excludeSimpleHostnames = true;
    EXPECT_EQ(chosen("https://intranet"), "direct");
    EXPECT_EQ(chosen("https://[::1]"), "secure.corp:8443");
}

} // namespace
} // namespace kova
