// The sandbox's plan before any ruleset: which paths a mode grants, links and missing paths,
// the denied paths it can and cannot keep out of reach, and when a run is confined at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "shell/sandbox/run_sandbox.h"
#include "shell/sandbox/sandbox_plan.h"
#include "sandbox_test_support.h"
#include "shell_test_support.h"

using namespace vek;
using namespace vek::shell;
using vek::test::OutsideDir;
using vek::test::ScopedEnv;
using vek::test::TempDir;

namespace {

// std::filesystem::canonical throws when the path does not exist, so only existing paths may go
// in. For a missing one, resolve the parent and append the name.
std::string canonical(const std::string& path) { return std::filesystem::canonical(path).string(); }

// Compares whole strings: a path that merely lies below a granted folder yields null, and so does
// one still spelled through a link. The pointer refers into plan.rules, so it must not outlive the
// plan.
const SandboxRule* rule_for(const SandboxPlan& plan, const std::string& path) {
    auto it = std::find_if(plan.rules.begin(), plan.rules.end(), [&](const SandboxRule& r) { return r.path == path; });
    return it == plan.rules.end() ? nullptr : &*it;
}

// An absent read scope differs from an unknown word: the first leaves reads open, the second
// narrows them. That is why both parameters are optionals and not plain strings.
SandboxOptions options_with(std::optional<std::string> mode, std::optional<std::string> read_scope = std::nullopt) {
    SandboxOptions o;
    o.mode = std::move(mode);
    o.read_scope = std::move(read_scope);
    return o;
}

class SandboxPlanTest : public ::testing::Test {
protected:
    AuthorizedWorkspace workspace() const { return {canonical(ws_.path()), {canonical(ws_.path())}}; }

    TempDir ws_;
    OutsideDir other_;
    TempDir own_temp_;
    // Must stay below own_temp_: members are initialised in declaration order and this one reads
    // its path. It is also destroyed first, while the folder still exists.
    ScopedEnv tmpdir_{"TMPDIR", own_temp_.path()};
};

}  // namespace

TEST_F(SandboxPlanTest, WorkspaceModeGrantsRootsTemporaryFoldersAndOpensDevicesOnly) {
    auto plan = plan_sandbox(workspace(), options_with(std::nullopt));
    EXPECT_FALSE(plan.handles_reads);
    for (const auto& full : {canonical(ws_.path()), canonical("/tmp"), canonical(own_temp_.path())}) {
        auto rule = rule_for(plan, full);
        ASSERT_NE(rule, nullptr) << full;
        EXPECT_EQ(rule->write, WriteGrant::Full) << full;
    }
    for (const auto& device : {"/dev/null", "/dev/pts", "/dev/urandom"}) {
        auto rule = rule_for(plan, canonical(device));
        ASSERT_NE(rule, nullptr) << device;
        EXPECT_EQ(rule->write, WriteGrant::OpenOnly) << device;
    }
    // With reads not handled, a folder that may only be read needs no rule, so the outside folder
    // does not appear at all.
    EXPECT_EQ(rule_for(plan, canonical(other_.path())), nullptr);
    EXPECT_EQ(rule_for(plan, "/usr"), nullptr) << "system folders are only listed when reads are narrowed";
}

TEST_F(SandboxPlanTest, AnOwnTemporaryFolderThatHoldsTheHomeIsNotGranted) {
    OutsideDir home_parent;
    std::filesystem::create_directory(home_parent.file("home"));
    ScopedEnv home("HOME", home_parent.file("home"));
    // Each value either is the home or holds it, so a full grant on it would open the home to
    // writes. The inner TMPDIR replaces the fixture's for one iteration.
    for (const auto& wide : {std::string("/"), home_parent.path(), home_parent.file("home")}) {
        ScopedEnv tmpdir("TMPDIR", wide);
        auto plan = plan_sandbox(workspace(), options_with(std::nullopt));
        EXPECT_EQ(rule_for(plan, canonical(wide)), nullptr) << wide;
    }
}

TEST_F(SandboxPlanTest, ReadOnlyModeWritesNothingButDevices) {
    auto plan = plan_sandbox(workspace(), options_with("readOnly"));
    for (const auto& rule : plan.rules) {
        // /dev/shm sits under /dev but holds ordinary files, so here it counts as a folder and
        // must not be writable in this mode.
        bool device = rule.path.starts_with("/dev/") && rule.path != "/dev/shm";
        EXPECT_EQ(rule.write, device ? WriteGrant::OpenOnly : WriteGrant::None) << rule.path;
    }
    // The loop above would also pass on an empty plan; this proves that the device rules are
    // there.
    ASSERT_NE(rule_for(plan, canonical("/dev/null")), nullptr);
}

TEST_F(SandboxPlanTest, ExtraWritableFollowsLinksSkipsMissingPathsAndTakesRelativeOnesFromTheRoot) {
    OutsideDir target;
    std::filesystem::create_directory_symlink(target.path(), other_.file("link"));
    std::filesystem::create_directory(ws_.file("build"));
    auto opts = options_with(std::nullopt);
    // One entry per case: a link to a folder, a path that does not exist, and a name relative to
    // the workspace root, where "build" was just created.
    opts.extra_writable = {other_.file("link"), other_.file("missing"), "build", ""};
    auto plan = plan_sandbox(workspace(), opts);
    auto via_link = rule_for(plan, canonical(target.path()));
    ASSERT_NE(via_link, nullptr);
    EXPECT_EQ(via_link->write, WriteGrant::Full);
    // The rule is stored under the link's target and not under the link's own name.
    EXPECT_EQ(rule_for(plan, other_.file("link")), nullptr);
    EXPECT_EQ(rule_for(plan, canonical(other_.path()) + "/missing"), nullptr);
    EXPECT_NE(rule_for(plan, canonical(ws_.file("build"))), nullptr);
}

TEST_F(SandboxPlanTest, NarrowedReadsListTheSystemAndNeverAWiderScopeForAnUnknownWord) {
    // "workspace" is not a scope the planner knows, yet it has to narrow reads: a mistyped setting
    // may cost access but must not widen it. /usr serves as the probe, listed exactly when reads
    // are narrowed.
    struct Case {
        std::optional<std::string> scope;
        bool narrowed;
    } cases[] = {{std::nullopt, false}, {"all", false}, {"workspaceAndSystem", true}, {"workspace", true}, {"", true}};
    for (const auto& c : cases) {
        auto plan = plan_sandbox(workspace(), options_with(std::nullopt, c.scope));
        EXPECT_EQ(plan.handles_reads, c.narrowed) << c.scope.value_or("(absent)");
        auto usr = rule_for(plan, "/usr");
        EXPECT_EQ(usr != nullptr, c.narrowed);
        if (usr) EXPECT_EQ(usr->write, WriteGrant::None);
    }
}

// Landlock rules only add rights, so a denial holds only if no rule covers the path or a folder
// above it. Where the denied path equals an extraWritable entry, the planner can drop that entry;
// inside a workspace root it cannot.
TEST_F(SandboxPlanTest, DenialsAreEnforcedOnlyWhereNoGrantReachesThem) {
    OutsideDir extra;
    std::filesystem::create_directory(ws_.file("secret"));
    auto opts = options_with(std::nullopt, "workspaceAndSystem");
    opts.extra_writable = {extra.path()};
    opts.extra_deny = {other_.path(), ws_.file("secret"), extra.path(), "/etc/shadow"};
    auto plan = plan_sandbox(workspace(), opts);
    EXPECT_EQ(rule_for(plan, canonical(extra.path())), nullptr) << "the denial wins over extraWritable";

    struct Case {
        std::string path;
        bool enforced;
    } cases[] = {
        {other_.path(), true},
        {other_.file("not/yet/made"), true},
        {extra.file("f"), true},
        {ws_.file("secret"), false},   // inside a root: Landlock cannot take a right back
        {ws_.file("secret/new"), false},
        {"secret", false},             // relative to the workspace root
        {"/etc/shadow", false},        // readable system folder
        {"/", false},                  // holds the workspace, never denied
    };
    for (const auto& c : cases) EXPECT_EQ(deny_is_enforced(plan, c.path), c.enforced) << c.path;

    auto unenforced = unenforced_denies(plan);
    // Of the four denials, other_ and extra are out of reach and therefore missing here. The two
    // left are inside the root and in a readable system folder, resolved and in the order of
    // extra_deny.
    std::vector<std::string> expected = {canonical(ws_.file("secret")), "/etc/shadow"};
    EXPECT_EQ(unenforced, expected);

    // The same denials with reads open: other_ still gets no write grant, but it can be read, so
    // its denial no longer counts as enforced.
    auto all_readable = plan_sandbox(workspace(), [&] {
        auto o = opts;
        o.read_scope = "all";
        return o;
    }());
    EXPECT_FALSE(deny_is_enforced(all_readable, other_.path())) << "reads are not handled, so the path stays readable";
    EXPECT_TRUE(reach_of(all_readable, other_.path()).readable);
    EXPECT_FALSE(reach_of(all_readable, other_.path()).writable);
}

TEST(ConfinesRun, OnlyBelowEscalatedAndNeverInFullMode) {
    // Confinement also depends on the running kernel, so the expected value follows it and the
    // table holds on machines without Landlock too.
    bool kernel = sandbox_available();
    struct Case {
        std::optional<std::string> mode;
        // False passes no options at all, which is a different input from options whose mode is
        // absent; both must lead to the same default.
        bool given;
        RiskLevel level;
        bool confined;
    } cases[] = {
        {std::nullopt, false, RiskLevel::Read, kernel},
        {std::nullopt, true, RiskLevel::Write, kernel},
        {"workspace", true, RiskLevel::Write, kernel},
        {"readOnly", true, RiskLevel::Read, kernel},
        {"something else", true, RiskLevel::Write, kernel},
        {"full", true, RiskLevel::Read, false},
        {"workspace", true, RiskLevel::Escalated, false},
        {std::nullopt, false, RiskLevel::Critical, false},
    };
    for (const auto& c : cases) {
        std::optional<SandboxOptions> options;
        if (c.given) options = options_with(c.mode);
        EXPECT_EQ(confines_run(options, c.level), c.confined)
            << c.mode.value_or("(absent)") << " " << risk_level_word(c.level);
    }
}

TEST(SandboxForRun, NoRulesetForAnUnconfinedRun) {
    TempDir ws;
    AuthorizedWorkspace workspace{canonical(ws.path()), {canonical(ws.path())}};
    // Success with a null pointer means that the run needs no ruleset, whereas an error means that
    // one could not be built. Hence each result is checked first for success and then for null.
    auto escalated = sandbox_for_run(workspace, std::nullopt, RiskLevel::Escalated);
    ASSERT_TRUE(escalated) << escalated.error();
    EXPECT_EQ(*escalated, nullptr);
    auto full = sandbox_for_run(workspace, options_with("full"), RiskLevel::Read);
    ASSERT_TRUE(full) << full.error();
    EXPECT_EQ(*full, nullptr);
    auto confined = sandbox_for_run(workspace, std::nullopt, RiskLevel::Write);
    ASSERT_TRUE(confined) << confined.error();
    EXPECT_EQ(*confined != nullptr, sandbox_available());
}
