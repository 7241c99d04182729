// A server launched through npx (npm, then node as its grandchild) leaves nothing running
// after restarts: every restart kills the whole process group.
#include "mcp/mcp_test_support.h"

#include <dirent.h>
#include <set>
#include <sstream>

#include "core/files.h"

namespace vek::mcp {
namespace {

using namespace test_support;

// Processes alive (not zombies) whose process group is one of `groups`.
std::vector<std::string> members_of(const std::set<int>& groups) {
    std::vector<std::string> found;
    DirHandle proc(::opendir("/proc"));
    while (dirent* e = ::readdir(proc.get())) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        std::ifstream stat(std::string("/proc/") + e->d_name + "/stat");
        std::string line;
        std::getline(stat, line);
        auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        std::string state;
        int ppid = 0;
        int pgrp = 0;
        rest >> state >> ppid >> pgrp;
        if (state != "Z" && groups.count(pgrp) != 0) found.push_back(line.substr(0, close + 1));
    }
    return found;
}

TEST_F(McpHome, TwentyRestartsOfAnNpxServerLeaveNoProcessBehind) {
    auto policy = configure({{"npx-every", Json{{"command", "npx"},
                                                {"args", {"--offline", "--no", "mcp-server-everything", "stdio"}},
                                                {"cwd", fixtures_dir()}}}});
    std::set<int> groups;
    for (int i = 0; i < 20; ++i) {
        Json s = settled(policy, "npx-every");
        ASSERT_EQ(s["state"], "ready") << i << s.dump();
        for (int g : mcp_live_server_groups()) groups.insert(g);
        restart("npx-every");
    }
    EXPECT_GE(groups.size(), 20u);
    std::vector<std::string> left;
    for (int i = 0; i < 50; ++i) {  // SIGKILL is delivered at once; the exits may take a moment
        left = members_of(groups);
        if (left.empty()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(left.empty()) << left.size() << " left, first: " << (left.empty() ? "" : left.front());
    EXPECT_TRUE(mcp_live_server_groups().empty());
}

}  // namespace
}  // namespace vek::mcp
