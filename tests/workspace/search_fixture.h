// Test helpers for the search suites: a temporary tree built from (path, contents) rows,
// calls through the real command surface, and ripgrep run as a child for the oracle.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/command_registry.h"
#include "support/calls.h"
#include "support/scoped_env.h"

namespace vek::search_test {

using test::ScopedEnv;

class TempTree {
public:
    TempTree() {
        std::string t = "/tmp/vek-search-XXXXXX";
        root_ = ::mkdtemp(t.data());
    }
    ~TempTree() { std::filesystem::remove_all(root_); }
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    const std::string& root() const { return root_; }
    std::string at(const std::string& rel) const { return root_ + "/" + rel; }

    void file(const std::string& rel, const std::string& contents) const {
        auto p = std::filesystem::path(at(rel));
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << contents;
    }
    void dir(const std::string& rel) const { std::filesystem::create_directories(at(rel)); }
    void link(const std::string& target, const std::string& rel) const { ASSERT_EQ(::symlink(target.c_str(), at(rel).c_str()), 0); }

private:
    std::string root_;
};

// HOME and XDG_CONFIG_HOME in a temporary folder holding a global git excludes file, for this
// process and for ripgrep, so the user's own configuration plays no part.
class IsolatedHome {
public:
    explicit IsolatedHome(const std::string& global_excludes)
        : home_env_("HOME", tree_.root()), xdg_env_("XDG_CONFIG_HOME", tree_.at(".config")) {
        tree_.file(".config/git/ignore", global_excludes);
    }
    const TempTree& tree() const { return tree_; }

private:
    TempTree tree_;
    ScopedEnv home_env_;
    ScopedEnv xdg_env_;
};

inline const CommandSurface& surface() {
    static auto s = make_command_surface();
    return *s;
}

inline ipc::Answer call(const std::string& name, Json args) {
    return surface().invoke_blocking(test::make_call(name, std::move(args)));
}

// Runs a shell command line and answers its standard output.
inline std::string run_capture(const std::string& command) {
    std::unique_ptr<FILE, int (*)(FILE*)> p(::popen(command.c_str(), "r"), ::pclose);
    std::string out;
    if (!p) return out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p.get())) > 0) out.append(buf, n);
    return out;
}

inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        auto nl = text.find('\n', start);
        if (nl == std::string::npos) nl = text.size();
        if (nl > start) out.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    return out;
}

// ripgrep's lines with "<root>/" removed, sorted (its walk order is not ours).
inline std::vector<std::string> rg_lines(const std::string& root, const std::string& args) {
    auto lines = lines_of(run_capture("cd / && rg --no-config -j1 " + args + " " + root + " 2>/dev/null"));
    for (auto& l : lines)
        if (l.rfind(root + "/", 0) == 0) l = l.substr(root.size() + 1);
    std::sort(lines.begin(), lines.end());
    return lines;
}

inline std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

}  // namespace vek::search_test
