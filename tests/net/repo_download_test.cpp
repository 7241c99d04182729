// Repository downloads against a scripted server on 127.0.0.1 that stands in, as a forward
// proxy, for the GitHub API and archive hosts; archives are built here with libarchive.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <fstream>

#include "app/command_registry.h"
#include "fixtures/http_fixture.h"
#include "net/proxy.h"
#include "net/web/github.h"
#include "net/web/repo_download.h"
#include "support/calls.h"
#include "support/scoped_env.h"

using namespace vek;
using namespace vek::net;
using vek::testing::FixtureRequest;
using vek::testing::FixtureResponse;
using vek::testing::HttpFixture;
namespace fs = std::filesystem;

namespace {

const char* const kProxyVars[] = {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"};

struct TarEntry {
    enum Kind { File, Dir, Symlink, Hardlink } kind = File;
    std::string name;
    std::string data;  // file content, or the link's target
};

std::string tar_gz(const std::vector<TarEntry>& entries) {
    std::string out(8 * 1048576, '\0');
    size_t used = 0;
    archive* a = archive_write_new();
    archive_write_add_filter_gzip(a);
    archive_write_set_format_pax_restricted(a);
    archive_write_open_memory(a, out.data(), out.size(), &used);
    for (const auto& e : entries) {
        archive_entry* en = archive_entry_new();
        archive_entry_set_pathname(en, e.name.c_str());
        archive_entry_set_perm(en, 0644);
        switch (e.kind) {
            case TarEntry::File:
                archive_entry_set_filetype(en, AE_IFREG);
                archive_entry_set_size(en, static_cast<la_int64_t>(e.data.size()));
                break;
            case TarEntry::Dir:
                archive_entry_set_filetype(en, AE_IFDIR);
                archive_entry_set_perm(en, 0755);
                break;
            case TarEntry::Symlink:
                archive_entry_set_filetype(en, AE_IFLNK);
                archive_entry_set_symlink(en, e.data.c_str());
                break;
            case TarEntry::Hardlink:
                archive_entry_set_filetype(en, AE_IFREG);
                archive_entry_set_hardlink(en, e.data.c_str());
                break;
        }
        archive_write_header(a, en);
        if (e.kind == TarEntry::File && !e.data.empty()) archive_write_data(a, e.data.data(), e.data.size());
        archive_entry_free(en);
    }
    archive_write_close(a);
    archive_write_free(a);
    out.resize(used);
    return out;
}

std::vector<TarEntry> sample_repo() {
    return {
        {TarEntry::Dir, "name-abc123/", ""},
        {TarEntry::File, "name-abc123/README.md", "# Name\r\nline two\r\n"},
        {TarEntry::File, "name-abc123/a.txt", "a"},
        {TarEntry::Dir, "name-abc123/src/", ""},
        {TarEntry::File, "name-abc123/src/main.c", "int main(){}"},
        {TarEntry::Dir, "name-abc123/Docs/", ""},
        {TarEntry::Symlink, "name-abc123/Docs/readme-link", "../README.md"},
    };
}

void age_marker(const std::string& folder, long seconds) {
    timeval now{};
    ::gettimeofday(&now, nullptr);
    timeval times[2] = {{now.tv_sec - seconds, 0}, {now.tv_sec - seconds, 0}};
    ::utimes((folder + "/.vek-agent-fetched").c_str(), times);
}

std::vector<std::string> names_in(const std::string& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

class RepoDownloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* v : kProxyVars) env_.emplace_back(std::make_unique<test::ScopedEnv>(v, std::nullopt));
        env_.emplace_back(std::make_unique<test::ScopedEnv>("GH_TOKEN", std::nullopt));
        env_.emplace_back(std::make_unique<test::ScopedEnv>("GITHUB_TOKEN", std::nullopt));
        reset_github_token_for_test();
        char tmpl[] = "/tmp/vek-repo-test-XXXXXX";
        root_ = ::mkdtemp(tmpl);
        home_ = root_ + "/home";
        fs::create_directories(home_);
        set_github_hosts_for_test(GithubHosts{"github.com", "http://api.github.test", "http://codeload.github.test"});
        ASSERT_TRUE(set_proxy_override(server_.url("")).ok());
        archive_ = tar_gz(sample_repo());
        server_.route("/repos/owner/name", [](const FixtureRequest&) {
            return FixtureResponse::text(200, R"({"full_name":"owner/name","size":12})", "application/json");
        });
        server_.route("/owner/name/tar.gz/HEAD", [this](const FixtureRequest&) {
            return FixtureResponse::text(200, archive_, "application/x-gzip");
        });
    }
    void TearDown() override {
        reset_proxy_override_for_test();
        set_github_hosts_for_test(std::nullopt);
        reset_github_token_for_test();
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    std::string host_folder() const { return home_ + "/repos/github.com"; }

    HttpFixture server_;
    std::string root_;
    std::string home_;
    std::string archive_;
    std::vector<std::unique_ptr<test::ScopedEnv>> env_;
};

}  // namespace

TEST(RepoText, OwnerAndNameFromTheFormsPeopleWrite) {
    for (const char* ok : {"owner/name", "  owner/name/  ", "https://github.com/owner/name.git",
                           "github.com/owner/name/tree/main", "http://github.com/owner/name.git.git"}) {
        auto id = parse_repo_text(ok);
        ASSERT_TRUE(id.ok()) << ok << ": " << id.error();
        EXPECT_EQ(id->canonical(), "owner/name") << ok;
    }
    for (const char* bad : {"owner", "owner/", "owner/.git", "owner/name?tab=x", "HTTPS://github.com/owner/name",
                            "./name", "../name", "own er/name", "\xC3\xA9/name"}) {
        auto id = parse_repo_text(bad);
        ASSERT_FALSE(id.ok()) << bad;
        EXPECT_EQ(id.error(), std::string("INVALID_ARGUMENT: not a GitHub repository: ") + bad + " (use owner/name)");
    }
    EXPECT_TRUE(is_repo_segment(std::string(100, 'a')));
    EXPECT_FALSE(is_repo_segment(std::string(101, 'a')));
    EXPECT_TRUE(is_repo_segment("a.b-c_D9"));
}

TEST(RepoText, RefsAllowedAndRefused) {
    for (std::string ok : {std::string(200, 'r'), std::string("release/1.2"), std::string("1.0.3"),
                           std::string(40, 'f')}) {
        auto r = parse_ref(ok);
        ASSERT_TRUE(r.ok()) << ok;
        EXPECT_EQ(**r, ok);
    }
    for (std::string bad : {std::string(201, 'r'), std::string("/main"), std::string("a..b"), std::string("a b"),
                            std::string("v~1")}) {
        EXPECT_EQ(parse_ref(bad).error(), "INVALID_ARGUMENT: invalid ref: " + bad);
    }
    EXPECT_FALSE(parse_ref(std::string("   "))->has_value());
}

TEST(RepoListing, OrderReadmeChoiceAndHead) {
    char tmpl[] = "/tmp/vek-listing-XXXXXX";
    std::string d = ::mkdtemp(tmpl);
    fs::create_directories(d + "/src");
    fs::create_directories(d + "/Docs");
    fs::create_directories(d + "/readme");
    std::ofstream(d + "/a.txt") << "a";
    std::ofstream(d + "/B.md") << "b";
    std::ofstream(d + "/README.md") << "no";
    std::string long_readme;
    for (int i = 1; i <= 61; ++i) long_readme += "line " + std::to_string(i) + "\r\n";
    std::ofstream(d + "/README-zh.md") << long_readme;
    std::ofstream(d + "/.vek-agent-fetched") << "";
    // Relative, as links in a repository are: an absolute one is judged to lead outside.
    fs::create_directory_symlink("src", d + "/linked");
    fs::create_symlink(d + "/missing", d + "/broken");
    auto got = list_repo_top_level(d, "o/n", "HEAD", false);
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(got->top_level, (std::vector<std::string>{"Docs/", "linked/", "readme/", "src/", "a.txt", "B.md",
                                                        "broken", "README-zh.md", "README.md"}));
    EXPECT_EQ(got->readme_name, "README-zh.md");
    ASSERT_TRUE(got->readme_head);
    EXPECT_EQ(std::count(got->readme_head->begin(), got->readme_head->end(), '\n'), 59);
    EXPECT_TRUE(got->readme_head->ends_with("line 60"));
    EXPECT_EQ(readme_head_of("a\nb\nc\n"), "a\nb\nc");
    EXPECT_EQ(readme_head_of(""), "");
    std::ofstream(d + "/README-zh.md", std::ios::trunc) << "bad \xFF";
    auto bad = list_repo_top_level(d, "o/n", "HEAD", false);
    EXPECT_EQ(bad->readme_name, "README-zh.md");
    EXPECT_FALSE(bad->readme_head);
    fs::remove_all(d);
}

TEST_F(RepoDownloadTest, DownloadsUnpacksAndReusesWithinADay) {
    auto got = repo_download_into(home_, "owner/name", std::nullopt);
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(got->repo, "owner/name");
    EXPECT_EQ(got->git_ref, "HEAD");
    EXPECT_FALSE(got->reused);
    EXPECT_EQ(got->top_level, (std::vector<std::string>{"Docs/", "src/", "a.txt", "README.md"}));
    EXPECT_EQ(got->readme_name, "README.md");
    EXPECT_EQ(got->readme_head, "# Name\nline two");
    std::string folder = host_folder() + "/owner/name";
    EXPECT_TRUE(fs::is_symlink(folder + "/Docs/readme-link"));
    // The size was asked of the API host and the archive of the archive host, both via the proxy.
    auto reqs = server_.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].target, "http://api.github.test/repos/owner/name");
    EXPECT_EQ(reqs[0].header("Accept"), "application/vnd.github+json");
    EXPECT_EQ(reqs[0].header("X-GitHub-Api-Version"), "2022-11-28");
    EXPECT_EQ(reqs[1].target, "http://codeload.github.test/owner/name/tar.gz/HEAD");
    // Nothing of the call is left beside the copy.
    EXPECT_EQ(names_in(host_folder()), (std::vector<std::string>{"owner"}));

    auto again = repo_download_into(home_, "https://github.com/owner/name.git", std::nullopt);
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_TRUE(again->reused);
    EXPECT_EQ(server_.request_count(), 2u);

    // A day later the copy is fetched again; 86,399 s is still fresh.
    age_marker(folder, 86399);
    EXPECT_TRUE(repo_download_into(home_, "owner/name", std::nullopt)->reused);
    age_marker(folder, 86400);
    EXPECT_FALSE(repo_download_into(home_, "owner/name", std::nullopt)->reused);
    EXPECT_EQ(server_.request_count(), 4u);
    age_marker(folder, -3600);  // dated in the future
    EXPECT_FALSE(repo_download_into(home_, "owner/name", std::nullopt)->reused);
}

TEST_F(RepoDownloadTest, TheCommandAnswersItsRecord) {
    test::ScopedEnv home("HOME", home_);
    auto surface = make_command_surface();
    auto a = surface->invoke_blocking(test::make_call("repo_download", {{"repo", "owner/name"}, {"gitRef", "  "}}));
    ASSERT_FALSE(a.is_error()) << a.body();
    Json j = a.as_json();
    // The record's members come in their fixed order.
    const std::string& body = a.body();
    std::size_t last = 0;
    for (const char* k : {"\"repo\"", "\"gitRef\"", "\"path\"", "\"reused\"", "\"topLevel\"", "\"readmeName\"",
                          "\"readmeHead\""}) {
        auto at = body.find(k);
        ASSERT_NE(at, std::string::npos) << k;
        EXPECT_GE(at, last) << k;
        last = at;
    }
    EXPECT_EQ(j["gitRef"], "HEAD");
    EXPECT_EQ(j["repo"], "owner/name");
    auto bad = surface->invoke_blocking(test::make_call("repo_download", {{"repo", "owner"}, {"gitRef", "a..b"}}));
    EXPECT_EQ(bad.body(), "INVALID_ARGUMENT: not a GitHub repository: owner (use owner/name)");
}

TEST_F(RepoDownloadTest, TheTokenGoesToTheApiHostOnly) {
    test::ScopedEnv token("GH_TOKEN", "  ghp_0123456789abcdefghij  ");
    reset_github_token_for_test();
    ASSERT_TRUE(repo_download_into(home_, "owner/name", "main").ok() == false);  // no archive for "main"
    auto reqs = server_.requests();
    ASSERT_GE(reqs.size(), 2u);
    // This API host is served over plain http, which never carries the token.
    EXPECT_FALSE(reqs[0].header("Authorization").has_value());
    EXPECT_FALSE(reqs[1].header("Authorization").has_value());

    // The API answers as it is; a redirect off the API host is not followed.
    server_.route("/rate_limit", [](const FixtureRequest&) {
        return FixtureResponse::redirect(302, "http://elsewhere.test/steal");
    });
    auto off = github_get("/rate_limit", std::nullopt);
    EXPECT_EQ(off.error(), "GitHub API redirected off api.github.test (302)");
    EXPECT_NE(server_.requests().back().target, "http://elsewhere.test/steal");
    server_.route("/hop", [](const FixtureRequest&) { return FixtureResponse::redirect(301, "/hop2?x=1"); });
    server_.route("/hop2", [](const FixtureRequest& r) {
        return FixtureResponse::text(404, R"({"message":"Not Found"})", "application/json");
    });
    auto hop = github_get("/hop", std::string(""));
    ASSERT_TRUE(hop.ok()) << hop.error();
    EXPECT_EQ(hop->status, 404);
    EXPECT_EQ(hop->body, R"({"message":"Not Found"})");
    EXPECT_FALSE(hop->authenticated);
    EXPECT_FALSE(server_.requests().back().header("Authorization").has_value());
    EXPECT_EQ(server_.requests().back().header("Accept"), "");
    server_.route("/loop", [](const FixtureRequest&) { return FixtureResponse::redirect(302, "/loop"); });
    EXPECT_EQ(github_get("/loop", std::nullopt).error(), "too many GitHub API redirects");
    for (std::string bad : {std::string(""), std::string("repos"), std::string("//evil.test/x"),
                            std::string("/x://y"), "/" + std::string(2000, 'a')}) {
        EXPECT_EQ(github_get(bad, std::nullopt).error(),
                  "INVALID_ARGUMENT: path must be an api.github.test path starting with '/'")
            << bad;
    }
}

TEST(GithubToken, TravelsOnlyOverHttpsToTheApiHost) {
    struct Case {
        const char* url;
        bool sent;
    } cases[] = {
        {"https://api.github.com/repos/o/n", true},
        {"https://api.github.com/rate_limit?x=1", true},
        {"http://api.github.com/repos/o/n", false},  // a same-host redirect down to http
        {"https://api.github.com:8443/repos/o/n", false},
        {"https://codeload.github.com/o/n/tar.gz/HEAD", false},
        {"https://api.github.com.evil.test/", false},
    };
    for (const auto& c : cases) {
        auto url = parse_url(c.url);
        ASSERT_TRUE(url.ok()) << c.url;
        EXPECT_EQ(token_may_go_to(*url, "api.github.com"), c.sent) << c.url;
    }
}

TEST_F(RepoDownloadTest, SizeCheckAndArchiveFailuresLeaveNothingBehind) {
    server_.route("/repos/owner/big", [](const FixtureRequest&) {
        return FixtureResponse::text(200, R"({"size":3145729})", "application/json");
    });
    EXPECT_EQ(repo_download_into(home_, "owner/big", std::nullopt).error(),
              "owner/big is too large to download (3072 MB). Read specific files with open_url, or search its code "
              "with GitHub code search instead.");
    server_.route("/repos/owner/private", [](const FixtureRequest&) { return FixtureResponse::text(404, "{}"); });
    EXPECT_EQ(repo_download_into(home_, "owner/private", std::nullopt).error(),
              "owner/private not found (or it is private)");

    // A rate-limited size check does not stop the download; the archive host's redirects are
    // followed up to five requests.
    server_.route("/repos/owner/hops", [](const FixtureRequest&) { return FixtureResponse::text(403, "{}"); });
    server_.route("/owner/hops/tar.gz/HEAD", [](const FixtureRequest&) {
        return FixtureResponse::redirect(302, "/owner/hops/tar.gz/HEAD");
    });
    EXPECT_EQ(repo_download_into(home_, "owner/hops", std::nullopt).error(), "too many redirects");
    server_.route("/owner/hops/tar.gz/HEAD", [](const FixtureRequest&) { return FixtureResponse::text(500, "no"); });
    EXPECT_EQ(repo_download_into(home_, "owner/hops", std::nullopt).error(),
              "HTTP 500 (http://codeload.github.test/owner/hops/tar.gz/HEAD)");
    server_.route("/owner/hops/tar.gz/HEAD", [](const FixtureRequest&) {
        FixtureResponse r = FixtureResponse::text(200, "partial");
        r.cut = true;
        return r;
    });
    EXPECT_TRUE(repo_download_into(home_, "owner/hops", std::nullopt).error().starts_with("download interrupted: "));
    EXPECT_EQ(names_in(host_folder()), std::vector<std::string>{});
}

TEST_F(RepoDownloadTest, HostileArchiveUnpacksNothingOutsideAndKeepsTheOldCopy) {
    ASSERT_TRUE(repo_download_into(home_, "owner/name", std::nullopt).ok());
    std::string folder = host_folder() + "/owner/name";
    age_marker(folder, 90000);
    archive_ = tar_gz({{TarEntry::File, "name-x/ok.txt", "fine"}, {TarEntry::File, "name-x/../../../../escaped", "x"}});
    auto got = repo_download_into(home_, "owner/name", std::nullopt);
    ASSERT_FALSE(got.ok());
    EXPECT_TRUE(got.error().starts_with("tar failed: archive entry leaves the target: ")) << got.error();
    EXPECT_TRUE(fs::exists(folder + "/README.md"));  // the old copy stays
    EXPECT_FALSE(fs::exists(folder + "/ok.txt"));
    EXPECT_EQ(names_in(host_folder()), (std::vector<std::string>{"owner"}));
    for (const auto& p : fs::recursive_directory_iterator(root_)) {
        EXPECT_NE(p.path().filename(), "escaped") << p.path();
    }
}

TEST(Tarball, EntriesThatWouldLeaveTheTargetRefuseTheArchive) {
    char tmpl[] = "/tmp/vek-tar-XXXXXX";
    std::string root = ::mkdtemp(tmpl);
    struct Case {
        const char* what;
        std::vector<TarEntry> entries;
        bool ok;
    } cases[] = {
        {"dot-dot", {{TarEntry::File, "top/a/../../evil", "x"}}, false},
        {"symlink to an absolute path", {{TarEntry::Symlink, "top/link", "/etc"}}, false},
        {"symlink climbing out", {{TarEntry::Symlink, "top/sub/link", "../../evil"}}, false},
        {"hard link out", {{TarEntry::Hardlink, "top/h", "top/../../evil"}}, false},
        {"symlink then a write through it",
         {{TarEntry::Symlink, "top/l", "."}, {TarEntry::File, "top/l/../../evil", "x"}},
         false},
        {"links inside", {{TarEntry::File, "top/f", "data"}, {TarEntry::Symlink, "top/d/l", "../f"},
                          {TarEntry::Hardlink, "top/h", "top/f"}}, true},
        {"absolute names land inside", {{TarEntry::File, "/top/abs", "data"}}, true},
        // Each link below looks harmless alone; followed through the others it climbs out.
        {"a chain of links climbing out",
         {{TarEntry::Symlink, "top/s", "."}, {TarEntry::Symlink, "top/up1", "s/.."},
          {TarEntry::Symlink, "top/up2", "up1/.."}},
         false},
        {"a chain given in reverse order",
         {{TarEntry::Symlink, "top/up2", "up1/.."}, {TarEntry::Symlink, "top/up1", "s/.."},
          {TarEntry::Symlink, "top/s", "."}},
         false},
        {"a link to a link that climbs", {{TarEntry::Symlink, "top/d/x", ".."}, {TarEntry::Symlink, "top/d/l", "x/.."}},
         false},
        {"a dangling link behind a link",
         {{TarEntry::Symlink, "top/s", "."}, {TarEntry::Symlink, "top/m", "s/missing/../../secret"}},
         false},
        {"a hard link through a chain",
         {{TarEntry::Symlink, "top/s", "."}, {TarEntry::Symlink, "top/up1", "s/.."},
          {TarEntry::Hardlink, "top/stolen", "top/up1/secret"}},
         false},
        {"a hard link that moves a link up",
         {{TarEntry::File, "top/f", "data"}, {TarEntry::Symlink, "top/sub/l", "../f"},
          {TarEntry::Hardlink, "top/h", "top/sub/l"}},
         false},
        {"links to folders and chains that stay inside",
         {{TarEntry::File, "top/dir/f", "data"}, {TarEntry::Symlink, "top/s", "."},
          {TarEntry::Symlink, "top/docs", "s/dir"}, {TarEntry::Symlink, "top/dir/back", "../docs/f"},
          {TarEntry::Hardlink, "top/h", "top/docs/f"}},
         true},
        {"links in a loop, which nothing can follow", {{TarEntry::Symlink, "top/a", "b"}, {TarEntry::Symlink, "top/b", "a"}},
         true},
    };
    int n = 0;
    for (const auto& c : cases) {
        std::string dir = root + "/case" + std::to_string(n++);
        std::string target = dir + "/target";
        fs::create_directories(target);
        std::ofstream(dir + "/secret") << "outside";
        std::string archive = dir + "/a.tar.gz";
        std::ofstream(archive, std::ios::binary) << tar_gz(c.entries);
        auto r = extract_tarball(archive, target);
        EXPECT_EQ(r.ok(), c.ok) << c.what << ": " << (r.ok() ? "" : r.error());
        if (!c.ok && !r.ok()) EXPECT_TRUE(r.error().starts_with("tar failed: ")) << c.what << ": " << r.error();
        EXPECT_FALSE(fs::exists(dir + "/evil")) << c.what;
        EXPECT_FALSE(fs::exists(root + "/evil")) << c.what;
        EXPECT_EQ(fs::hard_link_count(dir + "/secret"), 1u) << c.what;
    }
    EXPECT_TRUE(fs::exists(root + "/case6/target/abs"));
    EXPECT_EQ(fs::read_symlink(root + "/case5/target/d/l"), "../f");
    // The unpacked size is bounded.
    std::ofstream(root + "/big.tar.gz", std::ios::binary) << tar_gz({{TarEntry::File, "top/f", std::string(4096, 'z')}});
    fs::create_directories(root + "/bigtarget");
    auto big = extract_tarball(root + "/big.tar.gz", root + "/bigtarget", 1000);
    ASSERT_FALSE(big.ok());
    EXPECT_TRUE(big.error().starts_with("tar failed: the unpacked repository exceeds ")) << big.error();
    fs::remove_all(root);
}

TEST_F(RepoDownloadTest, ALinkChainToAFileOutsideRefusesTheArchive) {
    // From the installed copy (home/repos/github.com/owner/name) five folders up is the test's
    // root, where a secret lies; the README is a link to it through a chain of links.
    std::ofstream(root_ + "/secret.txt") << "root:x:0:0:secret";
    std::vector<TarEntry> entries = sample_repo();
    entries.erase(entries.begin() + 1);  // the README file
    entries.push_back({TarEntry::Symlink, "name-abc123/s", "."});
    entries.push_back({TarEntry::Symlink, "name-abc123/up1", "s/.."});
    for (int i = 2; i <= 5; ++i) {
        entries.push_back({TarEntry::Symlink, "name-abc123/up" + std::to_string(i), "up" + std::to_string(i - 1) + "/.."});
    }
    entries.push_back({TarEntry::Symlink, "name-abc123/README.md", "up5/secret.txt"});
    archive_ = tar_gz(entries);
    auto got = repo_download_into(home_, "owner/name", std::nullopt);
    ASSERT_FALSE(got.ok()) << (got.ok() && got->readme_head ? *got->readme_head : "");
    EXPECT_TRUE(got.error().starts_with("tar failed: archive entry links out of the target: ")) << got.error();
    EXPECT_EQ(names_in(host_folder()), std::vector<std::string>{});
}

TEST(RepoListing, LinksThatLeaveTheFolderAreNotFollowed) {
    char tmpl[] = "/tmp/vek-listing-XXXXXX";
    std::string root = ::mkdtemp(tmpl);
    std::string d = root + "/tree";
    fs::create_directories(d + "/inner");
    fs::create_directories(root + "/outside");
    std::ofstream(root + "/secret.txt") << "root:x:0:0:secret";
    fs::create_symlink(".", d + "/s");
    fs::create_symlink("s/..", d + "/up1");
    fs::create_symlink("up1/secret.txt", d + "/README.md");
    fs::create_symlink("up1/outside", d + "/away");
    fs::create_symlink("s/inner", d + "/near");
    auto got = list_repo_top_level(d, "o/n", "HEAD", true);
    ASSERT_TRUE(got.ok()) << got.error();
    // Links that stay inside are folders as usual; those that lead out are plain names.
    EXPECT_EQ(got->top_level, (std::vector<std::string>{"inner/", "near/", "s/", "away", "README.md", "up1"}));
    EXPECT_EQ(got->readme_name, "README.md");
    EXPECT_FALSE(got->readme_head) << *got->readme_head;
    // The same README inside the folder, reached through the chain's inner links, is read.
    fs::remove(d + "/README.md");
    std::ofstream(d + "/inner/README.md") << "inside";
    fs::create_symlink("s/s/inner/README.md", d + "/README.md");
    EXPECT_EQ(list_repo_top_level(d, "o/n", "HEAD", true)->readme_head, "inside");
    fs::remove_all(root);
}

TEST_F(RepoDownloadTest, ExpiredCopiesArePrunedAfterADownload) {
    std::string old_copy = host_folder() + "/someone/old";
    std::string recent = host_folder() + "/someone/recent";
    for (const auto& f : {old_copy, recent}) {
        fs::create_directories(f);
        std::ofstream(f + "/.vek-agent-fetched") << "";
    }
    age_marker(old_copy, 1209602);
    age_marker(recent, 1209000);
    ASSERT_TRUE(repo_download_into(home_, "owner/name", std::nullopt).ok());
    EXPECT_FALSE(fs::exists(old_copy));
    EXPECT_TRUE(fs::exists(recent));
}

TEST_F(RepoDownloadTest, DownloadsOfOneRepositoryAreSerialised) {
    std::atomic<int> archive_requests{0};
    server_.route("/owner/name/tar.gz/HEAD", [&](const FixtureRequest&) {
        ++archive_requests;
        FixtureResponse r = FixtureResponse::text(200, archive_, "application/x-gzip");
        r.head_delay = std::chrono::milliseconds(300);
        return r;
    });
    std::vector<Result<RepoDownload>> results(4, bare_error("not run"));
    std::vector<std::thread> callers;
    for (std::size_t i = 0; i < results.size(); ++i) {
        callers.emplace_back([&, i] { results[i] = repo_download_into(home_, "owner/name", std::nullopt); });
    }
    for (auto& t : callers) t.join();
    int fresh = 0;
    for (const auto& r : results) {
        ASSERT_TRUE(r.ok()) << r.error();
        fresh += r->reused ? 0 : 1;
    }
    EXPECT_EQ(fresh, 1);
    EXPECT_EQ(archive_requests.load(), 1);
}
