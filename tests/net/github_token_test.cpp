// The GitHub token lookup: the environment first, then a `gh` program found on the PATH (a
// stand-in script here), with the answers it must not trust and the caching of a miss.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "net/web/github.h"
#include "support/scoped_env.h"

using namespace vek;
using namespace vek::net;
namespace fs = std::filesystem;

namespace {

class GithubTokenTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/vek-gh-test-XXXXXX";
        dir_ = ::mkdtemp(tmpl);
        fs::create_directories(dir_ + "/first/gh");  // a folder named gh comes earlier and is passed over
        fs::create_directories(dir_ + "/bin");
        const char* old = std::getenv("PATH");
        path_ = std::make_unique<test::ScopedEnv>("PATH", dir_ + "/first:" + dir_ + "/bin:" + (old ? old : ""));
        gh_env_ = std::make_unique<test::ScopedEnv>("GH_TOKEN", std::nullopt);
        github_env_ = std::make_unique<test::ScopedEnv>("GITHUB_TOKEN", std::nullopt);
        reset_github_token_for_test();
    }
    void TearDown() override {
        reset_github_token_for_test();
        fs::remove_all(dir_);
    }
    // A stand-in gh that counts its runs and then runs `body`.
    void fake_gh(const std::string& body) {
        std::string path = dir_ + "/bin/gh";
        std::ofstream(path, std::ios::trunc) << "#!/bin/sh\necho run >> \"" << dir_ << "/runs\"\n" << body << "\n";
        ::chmod(path.c_str(), 0755);
    }
    int runs() const {
        std::ifstream in(dir_ + "/runs");
        int n = 0;
        for (std::string line; std::getline(in, line);) ++n;
        return n;
    }
    std::string dir_;
    std::unique_ptr<test::ScopedEnv> path_, gh_env_, github_env_;
};

}  // namespace

TEST_F(GithubTokenTest, EnvironmentFirstAndKeptForTheProcess) {
    test::ScopedEnv blank("GH_TOKEN", "   ");
    {
        test::ScopedEnv second("GITHUB_TOKEN", " tok-from-github-token ");
        EXPECT_EQ(github_token(), "tok-from-github-token");
    }
    // Found once, kept even though the variable is gone.
    EXPECT_EQ(github_token(), "tok-from-github-token");
}

TEST_F(GithubTokenTest, GhAnswersThatAreNotTrusted) {
    struct Case {
        const char* what;
        std::string script;
        std::optional<std::string> token;
    } cases[] = {
        {"a good token", "echo '  gho_0123456789abcdefghijkl  '", "gho_0123456789abcdefghijkl"},
        {"19 bytes", "echo 0123456789abcdefghi", std::nullopt},
        {"two words", "echo 'gho_0123456789 abcdefghijkl'", std::nullopt},
        {"failed", "echo gho_0123456789abcdefghijkl; exit 1", std::nullopt},
    };
    for (const auto& c : cases) {
        reset_github_token_for_test();
        fake_gh(c.script);
        EXPECT_EQ(github_token(), c.token) << c.what;
    }
    EXPECT_EQ(find_tool("gh"), dir_ + "/bin/gh");
}

TEST_F(GithubTokenTest, HangingGhIsKilledAndTheMissIsTrusted) {
    fake_gh("sleep 30; echo gho_0123456789abcdefghijkl");
    ASSERT_TRUE(find_tool("gh"));  // the login shell's PATH is resolved (once) before the clock starts
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(github_token(), std::nullopt);
    // Killed at its 5 s limit, long before the stand-in's 30 s are up.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    EXPECT_EQ(github_token(), std::nullopt);
    EXPECT_EQ(runs(), 1);
}
