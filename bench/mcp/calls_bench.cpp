// 1,000 sequential calls of a trivial tool over standard streams through mcp_call, the whole
// command path (configuration read, policy, registry, JSON-RPC), with a temporary HOME.
// Usage: bench_mcp_calls <test-server.mjs> [calls]. Prints one JSON line.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/command_registry.h"
#include "mcp/mcp_connections.h"
#include "mcp/mcp_requests.h"

using namespace vek;
using Clock = std::chrono::steady_clock;

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_mcp_calls <test-server.mjs> [calls]\n");
        return 2;
    }
    int calls = argc > 2 ? std::atoi(argv[2]) : 1000;
    char tmpl[] = "/tmp/vek-mcp-bench-XXXXXX";
    std::string home = ::mkdtemp(tmpl);
    ::setenv("HOME", home.c_str(), 1);
    std::filesystem::create_directories(home + "/.vek-agent");
    std::string text = Json{{"mcpServers", {{"b", {{"command", "node"}, {"args", {argv[1], "ok"}}}}}}}.dump();
    std::ofstream(home + "/.vek-agent/mcp.json") << text;
    mcp::McpCallRequest request;
    request.policy.trusted = {mcp::mcp_server_fingerprints(text, "global").at(0).fingerprint};
    request.policy.connect = true;
    request.server = "b";
    request.tool = "noop";
    request.args = Json::object();
    // The first call starts the server and waits for it; it is not timed.
    auto first = mcp::mcp_call(request);
    if (!first) {
        std::fprintf(stderr, "%s\n", first.error().c_str());
        return 1;
    }
    std::vector<double> us;
    us.reserve(calls);
    auto start = Clock::now();
    for (int i = 0; i < calls; ++i) {
        auto t0 = Clock::now();
        auto r = mcp::mcp_call(request);
        if (!r) {
            std::fprintf(stderr, "%s\n", r.error().c_str());
            return 1;
        }
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    double total_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    std::sort(us.begin(), us.end());
    std::printf("{\"client\":\"vek\",\"calls\":%d,\"total_ms\":%.1f,\"mean_us\":%.1f,\"p50_us\":%.1f,\"p99_us\":%.1f}\n", calls,
                total_ms, total_ms * 1000.0 / calls, us[us.size() / 2], us[us.size() * 99 / 100]);
    mcp::mcp_registry_clear_for_test();
    std::filesystem::remove_all(home);
    return 0;
}
