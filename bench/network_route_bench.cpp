#include "platform/NetworkRoute.hpp"

#include <benchmark/benchmark.h>
#include <cstdlib>

// What one connection attempt pays to ask the platform for its route: the
// daemon asks before every request and every WebSocket connection.
namespace {

void BM_SystemRouteWithProxyAndBypassList(benchmark::State& state) {
    ::setenv("https_proxy", "http://anna:secret@proxy.corp.example:3128", 1);
    ::setenv("no_proxy", "localhost,127.0.0.1,.corp.example,10.0.0.0/8,169.254/16,[::1]:8443,intranet", 1);
    const auto route = kova::platform::systemNetworkRoute();
    for (auto _ : state) {
        auto proxy = route->proxyFor("wss://desk.example.com:443/api/agent/control");
        benchmark::DoNotOptimize(proxy);
    }
}
BENCHMARK(BM_SystemRouteWithProxyAndBypassList);

void BM_SystemRouteDirect(benchmark::State& state) {
    ::unsetenv("https_proxy");
    ::unsetenv("no_proxy");
    const auto route = kova::platform::systemNetworkRoute();
    for (auto _ : state) {
        auto proxy = route->proxyFor("https://desk.example.com/api/agent/devices/heartbeat");
        benchmark::DoNotOptimize(proxy);
    }
}
BENCHMARK(BM_SystemRouteDirect);

} // namespace

BENCHMARK_MAIN();
