// mcp.json reading, fingerprints, scopes, whole-file read and write, merged sources and the
// policy gates, against real files under a temporary HOME.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>

#include "app/command_registry.h"
#include "mcp/mcp_config.h"
#include "mcp/mcp_policy.h"
#include "support/calls.h"
#include "support/scoped_env.h"

namespace vek::mcp {
namespace {

namespace fs = std::filesystem;

// Checks how mcp.json files are found, parsed, fingerprinted, written and merged, and how a policy
// then judges the resulting servers. The fixture makes a temporary folder and points HOME at it,
// so the global file and the test workspaces both live below one folder that is removed
// afterwards. Fingerprints link the two halves: the reader computes them from the configuration,
// and the policy compares them with its trusted list. Tests of pure functions and of argument
// decoding do without the fixture.
class McpConfigFiles : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/vek-mcp-config-XXXXXX";
        dir_ = ::mkdtemp(tmpl);
        home_ = std::make_unique<test::ScopedEnv>("HOME", dir_);
    }
    void TearDown() override {
        // HOME stops pointing at the folder before the folder is removed.
        home_.reset();
        fs::remove_all(dir_);
    }
    // rel must be relative: joining an absolute path would drop dir_ and write outside the
    // temporary folder.
    void write(const std::string& rel, const std::string& text) {
        fs::path p = fs::path(dir_) / rel;
        fs::create_directories(p.parent_path());
        std::ofstream(p) << text;
    }
    std::string dir_;
    std::unique_ptr<test::ScopedEnv> home_;
};

// SHA-256 of the canonical texts "stdio\nnode\n\n\n" and "stdio\nnpx\n-y\x1fpkg\x1f\n\nA=1\x1f".
constexpr const char* kNodeFingerprint = "616d981f2cce8256f3555d9ca299eb9a37f1894c3b48528027ced5c730e438b5";
// The canonical text has five parts joined by newlines: kind, command, arguments, a part that is
// empty in both examples, and environment. Each argument and each NAME=value pair ends with \x1f.
// A change to this layout changes every fingerprint, so approvals already stored would no longer
// match.
constexpr const char* kNpxFingerprint = "59625589d986e558c304bdd1ef1c58916af9f945320f643c0bbc0e58c11d6df4";

TEST(McpFingerprint, WorkedExamplesAndInvariants) {
    EXPECT_EQ(mcp_fingerprint(McpStdioConfig{"node", {}, {}, std::nullopt}), kNodeFingerprint);
    EXPECT_EQ(mcp_fingerprint(McpStdioConfig{"npx", {"-y", "pkg"}, {{"A", "1"}}, std::nullopt}), kNpxFingerprint);
    // A hex escape takes in every hex digit that follows. "\x1fpkg" works because p is not one,
    // but an argument starting with a to f or a digit would need the literal split after \x1f.
    EXPECT_EQ(mcp_canonical_text(McpStdioConfig{"npx", {"-y", "pkg"}, {{"A", "1"}}, std::nullopt}),
              "stdio\nnpx\n-y\x1fpkg\x1f\n\nA=1\x1f");
    // Fields never run into each other: an argument holding the separator of another layout
    // does not match a configuration with two arguments.
    EXPECT_NE(mcp_fingerprint(McpStdioConfig{"a", {"b c"}, {}, std::nullopt}),
              mcp_fingerprint(McpStdioConfig{"a", {"b", "c"}, {}, std::nullopt}));
    // The order of arguments counts, unlike that of environment variables.
    EXPECT_NE(mcp_fingerprint(McpStdioConfig{"a", {"x", "y"}, {}, std::nullopt}),
              mcp_fingerprint(McpStdioConfig{"a", {"y", "x"}, {}, std::nullopt}));
    // The same string as URL and as command still differs, because the kind is part of the text.
    EXPECT_NE(mcp_fingerprint(McpHttpConfig{"http://h", {}}), mcp_fingerprint(McpStdioConfig{"http://h", {}, {}, std::nullopt}));
}

TEST(McpReader, ClassifiesMembers) {
    auto entries = mcp_server_fingerprints(R"({"mcpServers":{
        "both":{"command":" node ","url":"http://x"},
        "blankcmd":{"command":"   ","url":" http://y "},
        "neither":{"args":["a"]},
        "array":[1],
        "   ":{"command":"node"},
        " a":{"command":"node"},
        "a":{"command":"node","args":["x",1,"y"],"env":{"N":1,"E":"","B":"b"},"cwd":"  "}
    },"other":true})", "global");
    // Seven members go in and four come out: "neither" has no command or URL, "array" is not an
    // object, and the name made of blanks is dropped. The rest come sorted by name, with the space
    // of " a" before the letters.
    ASSERT_EQ(entries.size(), 4u);
    // Names are not trimmed, so " a" and "a" remain two servers.
    EXPECT_EQ(entries[0].name, " a");
    EXPECT_EQ(entries[1].name, "a");
    const auto& a = std::get<McpStdioConfig>(entries[1].config);
    // Values that are not strings are left out one by one, without rejecting the server: the 1 in
    // args and N in env go, while the empty string of E stays. A blank cwd counts as none.
    EXPECT_EQ(a.args, (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(a.env, (std::map<std::string, std::string>{{"B", "b"}, {"E", ""}}));
    EXPECT_FALSE(a.cwd.has_value());
    EXPECT_EQ(entries[1].source, "global");
    EXPECT_EQ(entries[0].fingerprint, mcp_fingerprint(McpStdioConfig{"node", {}, {}, std::nullopt}));
    EXPECT_EQ(entries[2].name, "blankcmd");
    // A blank command counts as absent, so the URL decides, and it is trimmed.
    EXPECT_EQ(std::get<McpHttpConfig>(entries[2].config).url, "http://y");
    EXPECT_EQ(entries[3].name, "both");
    // With both present the command wins and the URL is ignored.
    EXPECT_EQ(std::get<McpStdioConfig>(entries[3].config).command, "node");
    // Unreadable text, or a wrong type at the top or under mcpServers, gives an empty list and not
    // an error.
    for (const char* broken : {"", "[]", "{\"mcpServers\":[]}", "{\"mcpServers\":{},}", "// c\n{}"}) {
        EXPECT_TRUE(mcp_server_fingerprints(broken, "global").empty()) << broken;
    }
    // Reordered env members and reformatting keep the fingerprint.
    auto x = mcp_server_fingerprints(R"({"mcpServers":{"s":{"command":"n","env":{"A":"1","B":"2"}}}})", "g");
    auto y = mcp_server_fingerprints("{ \"mcpServers\" : { \"t\" : { \"env\":{\"B\":\"2\",\"A\":\"1\"}, \"command\":\" n\" } } }", "p");
    ASSERT_EQ(x.size(), 1u);
    ASSERT_EQ(y.size(), 1u);
    EXPECT_EQ(x[0].fingerprint, y[0].fingerprint);
}

TEST_F(McpConfigFiles, ScopesReadAndWrite) {
    struct Case {
        std::string scope;
        std::optional<std::string> workspace;
        std::string error_prefix;
    };
    // Scope names must match exactly, with no trimming or change of case, and a blank workspace is
    // treated like a missing one.
    const Case refused[] = {
        {"cursor", "/w", "INVALID_ARGUMENT: `.cursor/mcp.json` belongs to Cursor and is read-only here"},
        {"Project", "/w", "INVALID_ARGUMENT: unknown configuration scope: Project"},
        {" project", "/w", "INVALID_ARGUMENT: unknown configuration scope:  project"},
        {"project", "   ", "WORKSPACE_UNAVAILABLE: project-level configuration requires a workspace"},
        {"project", std::nullopt, "WORKSPACE_UNAVAILABLE: "},
    };
    for (const auto& c : refused) {
        auto read = mcp_config_read(c.scope, c.workspace);
        ASSERT_FALSE(read) << c.scope;
        // rfind with position 0 can only match at the start, so this tests for a prefix.
        EXPECT_EQ(read.error().rfind(c.error_prefix, 0), 0u) << read.error();
        auto written = mcp_config_write(c.scope, c.workspace, "{}");
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error().rfind(c.error_prefix, 0), 0u) << written.error();
    }
    // The content is checked before the scope: broken JSON for the read-only cursor scope reports
    // the JSON, whereas "{}" above reported the scope.
    auto bad_json = mcp_config_write("cursor", std::nullopt, "{");
    ASSERT_FALSE(bad_json);
    EXPECT_EQ(bad_json.error().rfind("INVALID_ARGUMENT: the content to write is not valid JSON: ", 0), 0u);
    EXPECT_FALSE(mcp_config_write("global", std::nullopt, ""));

    // A missing file is a successful read with exists false and the path filled in. This also
    // shows that the refused writes above created nothing.
    auto missing = mcp_config_read("global", std::nullopt);
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->path, dir_ + "/.vek-agent/mcp.json");
    EXPECT_FALSE(missing->exists);
    EXPECT_EQ(missing->content, "");

    // Any valid JSON is accepted for writing, even a top-level array, which simply yields no
    // servers.
    auto empty = mcp_config_write("global", std::nullopt, "[]");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->fingerprints.empty());
    std::string text = R"({"mcpServers":{"b":{"url":"http://h"},"a":{"command":"node"}}})";
    auto written = mcp_config_write("global", std::nullopt, text);
    ASSERT_TRUE(written);
    EXPECT_EQ(written->fingerprints.at("a"), kNodeFingerprint);
    EXPECT_EQ(written->fingerprints.size(), 2u);
    auto back = mcp_config_read("global", std::nullopt);
    ASSERT_TRUE(back);
    // The text is kept as given and not reserialized; "b" still comes before "a".
    EXPECT_EQ(back->content, text);
    EXPECT_TRUE(back->exists);
    struct stat st {};
    ASSERT_EQ(::stat((dir_ + "/.vek-agent/mcp.json").c_str(), &st), 0);
    // The mask strips the file-type bits and leaves the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "the file holds secrets";
    // No temporary file is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_ + "/.vek-agent"), fs::directory_iterator()), 1);

    // Makes mcp.json itself a directory, which reads as a file that does not exist and not as a
    // failure.
    fs::create_directories(dir_ + "/ws/.vek-agent/mcp.json");
    auto dir_read = mcp_config_read("project", dir_ + "/ws");
    ASSERT_TRUE(dir_read);
    EXPECT_FALSE(dir_read->exists);
}

// A linked mcp.json is written at the link's target (the link stays a link, the target gets
// the text, atomically and private); a project's link may not lead out of its workspace.
TEST_F(McpConfigFiles, WritesGoThroughLinksToTheirTarget) {
    auto text_of = [](const std::string& path) {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string text = R"({"mcpServers":{"a":{"command":"node"}}})";
    struct Case {
        const char* name;
        std::string scope;
        std::optional<std::string> workspace;
        std::string link;    // the mcp.json the scope names
        std::string target;  // where the link points
        bool target_exists;
    };
    const Case cases[] = {
        {"global file kept with dotfiles", "global", std::nullopt, dir_ + "/.vek-agent/mcp.json",
         dir_ + "/dotfiles/vek/mcp.json", true},
        {"global link whose target is not there yet", "global", std::nullopt, dir_ + "/.vek-agent/mcp.json",
         dir_ + "/dotfiles/new/mcp.json", false},
        {"project link inside its workspace", "project", dir_ + "/ws", dir_ + "/ws/.vek-agent/mcp.json",
         dir_ + "/ws/config/mcp.json", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture is set up once per test, not per case, and the first two cases use the same
        // link path, so each case starts by clearing the folders.
        fs::remove_all(dir_ + "/.vek-agent");
        fs::remove_all(dir_ + "/ws");
        fs::remove_all(dir_ + "/dotfiles");
        fs::create_directories(fs::path(c.link).parent_path());
        // The target's folder is made even when the target is not, so the second case covers a
        // missing file but not a missing folder.
        fs::create_directories(fs::path(c.target).parent_path());
        // write takes a path below dir_, so the absolute target is turned back into one such as
        // "dotfiles/vek/mcp.json". This works on the text of the path alone, without touching the
        // disk.
        if (c.target_exists) write(fs::path(c.target).lexically_relative(dir_).string(), "{}");
        fs::create_symlink(c.target, c.link);

        auto written = mcp_config_write(c.scope, c.workspace, text);
        ASSERT_TRUE(written) << written.error();
        // Renaming a new file over the link's own path would turn it into a regular file, and this
        // check would fail.
        EXPECT_TRUE(fs::is_symlink(c.link));
        EXPECT_EQ(fs::read_symlink(c.link), c.target);
        EXPECT_EQ(text_of(c.target), text);
        auto back = mcp_config_read(c.scope, c.workspace);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->content, text);
        struct stat st {};
        // stat follows links, but the target is named directly here, so the mode is that of the
        // file holding the text. An existing target was created with the umask's permissions, so
        // 0600 has to come from the write.
        ASSERT_EQ(::stat(c.target.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        // One entry means that no temporary file stayed beside the target, which is a different
        // folder from the link's.
        EXPECT_EQ(std::distance(fs::directory_iterator(fs::path(c.target).parent_path()), fs::directory_iterator()), 1);
    }

    // A project's mcp.json that links out of the workspace is refused and its target untouched.
    fs::remove_all(dir_ + "/ws");
    fs::create_directories(dir_ + "/ws/.vek-agent");
    write("elsewhere/profile", "export PATH\n");
    fs::create_symlink(dir_ + "/elsewhere/profile", dir_ + "/ws/.vek-agent/mcp.json");
    // The refusal depends on where the link leads, since the mcp.json path itself lies inside the
    // workspace.
    auto refused = mcp_config_write("project", dir_ + "/ws", text);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().rfind("OUTSIDE_WORKSPACE: ", 0), 0u) << refused.error();
    EXPECT_EQ(text_of(dir_ + "/elsewhere/profile"), "export PATH\n");
}

TEST_F(McpConfigFiles, SourcesMergeInPrecedenceOrder) {
    write(".vek-agent/mcp.json", R"({"mcpServers":{"g":{"command":"global"},"c":{"command":"global-c"}}})");
    write("A/.cursor/mcp.json", R"({"mcpServers":{"c":{"command":"cursor-a"},"p":{"command":"cursor-a-p"}}})");
    write("A/.vek-agent/mcp.json", R"({"mcpServers":{"p":{"command":"project-a"},"both":{"command":"from-a"}}})");
    write("B/.vek-agent/mcp.json", R"({"mcpServers":{"both":{"command":"from-b"},"onlyb":{"url":"http://b"}}})");
    // The names overlap on purpose. "c" is in the global and cursor files and cursor wins; "p" is
    // in A's cursor and project files and project wins; "both" is in two projects and the earlier
    // root wins.
    auto entries = mcp_config_sources({dir_ + "/A", dir_ + "/B"});
    std::map<std::string, std::pair<std::string, std::string>> got;
    for (const auto& e : entries) {
        const auto* stdio = std::get_if<McpStdioConfig>(&e.config);
        got[e.name] = {e.source, stdio ? stdio->command : std::get<McpHttpConfig>(e.config).url};
    }
    EXPECT_EQ(got["g"], (std::pair<std::string, std::string>{"global", "global"}));
    EXPECT_EQ(got["c"], (std::pair<std::string, std::string>{"cursor", "cursor-a"}));
    EXPECT_EQ(got["p"], (std::pair<std::string, std::string>{"project", "project-a"}));
    EXPECT_EQ(got["both"], (std::pair<std::string, std::string>{"project", "from-a"}));
    EXPECT_EQ(got["onlyb"], (std::pair<std::string, std::string>{"project", "http://b"}));
    // The map would hide a name returned twice, so the size of the list is checked as well.
    EXPECT_EQ(entries.size(), 5u);
    // A root equal to home reads the global file as a project file.
    auto home_root = mcp_config_sources({dir_});
    // Both servers of the global file appear once, labelled project, so the file is not counted a
    // second time as global.
    ASSERT_EQ(home_root.size(), 2u);
    EXPECT_EQ(home_root[0].source, "project");
}

TEST(McpPolicyGates, RootsStatesAndOutdated) {
    McpPolicy policy;
    policy.workspace = "  /w  ";
    // Blank roots count as none, so the trimmed workspace is used in their place.
    policy.workspace_roots = {"  ", ""};
    EXPECT_EQ(mcp_policy_roots(policy), (std::vector<std::string>{"/w"}));
    policy.workspace_roots = {" /a", "/b "};
    // Once a usable root is given, the workspace "/w" is no longer added.
    EXPECT_EQ(mcp_policy_roots(policy), (std::vector<std::string>{"/a", "/b"}));
    EXPECT_TRUE(mcp_policy_roots(McpPolicy{}).empty());

    McpServerEntry entry{"s", kNodeFingerprint, McpStdioConfig{"node", {}, {}, std::nullopt}, "global"};
    McpPolicy p;
    EXPECT_EQ(mcp_policy_state(p, entry), McpPolicyState::NeedsApproval);
    p.trusted = {"616D981F2CCE8256F3555D9CA299EB9A37F1894C3B48528027CED5C730E438B5"};
    EXPECT_EQ(mcp_policy_state(p, entry), McpPolicyState::NeedsApproval) << "upper-case digits never match";
    p.trusted = {"616d981f2cce8256"};
    EXPECT_EQ(mcp_policy_state(p, entry), McpPolicyState::NeedsApproval) << "a shortened digest approves nothing";
    p.trusted = {kNodeFingerprint};
    EXPECT_EQ(mcp_policy_state(p, entry), McpPolicyState::Approved);
    // Disabling goes by name and outranks approval: the fingerprint is still trusted at this
    // point.
    p.disabled = {"s"};
    EXPECT_EQ(mcp_policy_state(p, entry), McpPolicyState::Disabled);

    std::vector<McpServerEntry> entries{entry};
    McpPolicy ok;
    ok.trusted = {entry.fingerprint};
    // A connection stays current only while its server is still configured, has the same
    // fingerprint and is approved. The three checks after this one break those conditions in turn:
    // another fingerprint, an unknown name, and a policy that trusts nothing.
    EXPECT_FALSE(mcp_connection_outdated(entries, ok, "s", entry.fingerprint));
    EXPECT_TRUE(mcp_connection_outdated(entries, ok, "s", "0000000000000000"));
    EXPECT_TRUE(mcp_connection_outdated(entries, ok, "gone", entry.fingerprint));
    EXPECT_TRUE(mcp_connection_outdated(entries, McpPolicy{}, "s", entry.fingerprint));
}

TEST(McpPolicyGates, DecodesThePolicyArgument) {
    auto surface = make_command_surface();
    struct Case {
        Json policy;
        std::string error_part;  // "" : accepted
    };
    // A policy may come as an object or as a positional array. In an object, keys may be absent,
    // unknown keys are ignored and workspace may be null, but trusted may not. An array of four
    // elements is accepted, while one of six is too long.
    const Case cases[] = {
        {Json::object(), ""},
        {Json{{"extra", 1}, {"workspace", nullptr}}, ""},
        {Json::array({"/w", Json::array(), Json::array(), Json::array()}), ""},
        {Json{{"trusted", nullptr}}, "invalid type: null"},
        {Json{{"trusted", Json::array({1})}}, "invalid type: integer"},
        {Json::array({nullptr, Json::array(), Json::array(), Json::array(), false, 1}),
         "invalid length 6, expected fewer elements in array"},
        {Json(3), "struct McpPolicy"},
    };
    for (const auto& c : cases) {
        // Goes through the real command surface, so a decoding failure arrives as an error answer
        // whose body is searched for the expected part.
        auto answer = surface->invoke_blocking(test::make_call("mcp_catalog", Json{{"policy", c.policy}}));
        if (c.error_part.empty()) {
            EXPECT_FALSE(answer.is_error()) << c.policy.dump() << answer.body();
        } else {
            ASSERT_TRUE(answer.is_error()) << c.policy.dump();
            EXPECT_NE(answer.body().find(c.error_part), std::string::npos) << answer.body();
        }
    }
    // The policy key itself is required, although an empty object is a valid value for it.
    auto missing = surface->invoke_blocking(test::make_call("mcp_catalog", Json::object()));
    ASSERT_TRUE(missing.is_error());
    EXPECT_NE(missing.body().find("missing required key policy"), std::string::npos) << missing.body();
}

}  // namespace
}  // namespace vek::mcp
