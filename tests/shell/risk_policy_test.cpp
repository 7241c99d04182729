// Shell policy: workspace and cwd resolution against real folders and links, the approval
// gate, the record forms and the `shell_policy` command through the command surface and
// through vekctl as a child process.
#include <gtest/gtest.h>

#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "app/command_registry.h"
#include "shell/risk/risk_args.h"
#include "shell/risk/shell_policy.h"
#include "shell/sandbox/landlock.h"
#include "support/calls.h"

using namespace vek;
using namespace vek::shell;

namespace {

// The reason of a proven write: the kernel sandbox confines it where the machine has one.
const std::string kWriteCode = vek::shell::sandbox_available() ? "writeInsideWorkspace" : "writeProvenInside";

// Builds a real folder tree for one test: base() holds p, the workspace root, with sub inside it,
// and extra beside it. Keeping the root one level below the base gives a test room for paths that
// are outside the workspace and still cleaned up, such as link, none and gone. The destructor
// deletes the tree, so an object must not be copied: the first copy to die would remove the
// folders under the other.
class TempWorkspace {
public:
    TempWorkspace() {
        // mkdtemp writes the unique suffix over the six X characters in place, so the template has
        // to be a writable string and not a literal.
        std::string t = "/tmp/vek-risk-XXXXXX";
        base_ = ::mkdtemp(t.data());
        root = base_ + "/p";
        ::mkdir(root.c_str(), 0700);
        ::mkdir((root + "/sub").c_str(), 0700);
        ::mkdir((base_ + "/extra").c_str(), 0700);
    }
    ~TempWorkspace() {
        std::error_code ec;
        // The error_code overload reports failure without throwing, which a destructor needs.
        // remove_all deletes symbolic links themselves and does not follow them, so the link to
        // /etc that CommandCwd creates goes away while /etc stays untouched.
        std::filesystem::remove_all(base_, ec);
    }
    std::string base() const { return base_; }
    // Has no trailing slash. The tests compare it as text with resolved paths, so they rely on the
    // temporary folder's own path containing no symbolic links.
    std::string root;

private:
    std::string base_;
};

// Runs a command through an in-process command surface and waits for the answer. The surface is a
// function-local static, built on the first call and reused by the later ones.
ipc::Answer call(const std::string& name, Json args) {
    static auto surface = make_command_surface();
    return surface->invoke_blocking(test::make_call(name, std::move(args)));
}

// Like call, but hands over the arguments as unparsed text, so that a key given twice still
// reaches the decoder; a Json object could hold just one of the two. It keeps its own surface,
// separate from the one in call.
ipc::Answer call_text(const std::string& name, const std::string& text) {
    static auto surface = make_command_surface();
    return surface->invoke_blocking(test::make_text_call(name, text));
}

}  // namespace

TEST(RiskPolicy, ResolveWorkspace) {
    TempWorkspace w;
    // Of the four extra roots two add nothing new: the blank one is skipped, and the workspace
    // given again, with or without a slash, is already listed. The result is therefore two
    // entries, the root first and extra after it.
    auto ws = resolve_workspace(w.root, std::vector<std::string>{"  ", w.root, w.root + "/", w.base() + "/extra"});
    ASSERT_TRUE(ws) << ws.error();
    EXPECT_EQ(ws->root, w.root);
    EXPECT_EQ(ws->roots, (std::vector<std::string>{w.root, w.base() + "/extra"}));

    ASSERT_EQ(::symlink(w.root.c_str(), (w.base() + "/link").c_str()), 0);
    // The workspace is named through a link, and the resolved root must be the link's target.
    // Later containment checks compare paths, so two names for one folder have to end up as one.
    auto linked = resolve_workspace(w.base() + "/link", std::nullopt);
    ASSERT_TRUE(linked);
    EXPECT_EQ(linked->root, w.root);

    EXPECT_EQ(resolve_workspace(w.base() + "/none", std::nullopt).error(),
              "WORKSPACE_UNAVAILABLE: workspace does not exist or is not accessible: No such file or directory (os error 2)");
    // A missing extra root fails the whole call and is not dropped as a blank one is. The message
    // shows the name after trimming, so " nope " is reported as nope.
    EXPECT_EQ(resolve_workspace(w.root, std::vector<std::string>{" nope "}).error(),
              "WORKSPACE_UNAVAILABLE: workspace directory does not exist or is not accessible: nope (No such file or "
              "directory (os error 2))");
}

TEST(RiskPolicy, SandboxModes) {
    // Sets just the mode and leaves the other fields empty. Passing nullopt gives a record without
    // a mode, which is a different input from having no record at all; both must mean Workspace.
    auto with_mode = [](std::optional<std::string> m) { return std::optional<SandboxOptions>(SandboxOptions{m, {}, {}, {}}); };
    EXPECT_EQ(sandbox_mode_of(std::nullopt), SandboxMode::Workspace);
    EXPECT_EQ(sandbox_mode_of(with_mode(std::nullopt)), SandboxMode::Workspace);
    EXPECT_EQ(sandbox_mode_of(with_mode("full")), SandboxMode::Full);
    EXPECT_EQ(sandbox_mode_of(with_mode("readOnly")), SandboxMode::ReadOnly);
    // Mode words are matched exactly, including case. Any word other than full and readOnly falls
    // back to Workspace, so "Full" does not grant full access and "readonly" does not select the
    // read-only mode.
    for (const char* other : {"Full", "readonly", "sandbox", "workspace", ""}) {
        EXPECT_EQ(sandbox_mode_of(with_mode(other)), SandboxMode::Workspace) << other;
    }
    EXPECT_TRUE(is_full_access_mode(with_mode("full")));
    EXPECT_FALSE(is_full_access_mode(with_mode("Full")));
    EXPECT_FALSE(is_full_access_mode(std::nullopt));
}

TEST(RiskPolicy, CommandCwd) {
    TempWorkspace w;
    // A link that lies inside the workspace but points out of it. The cases for out show that the
    // target decides: refused without allow_outside, and returned as /etc with it.
    ASSERT_EQ(::symlink("/etc", (w.root + "/out").c_str()), 0);
    // Filled in by hand and not through resolve_workspace, so a failure here points at the cwd
    // rules alone.
    AuthorizedWorkspace ws{w.root, {w.root}};
    // A missing or blank cwd means the root. The workspace folder is called p and contains no p of
    // its own, so the cases "p" and "./p" check that a caller repeating the folder's name lands in
    // the root and not in a missing root/p. Surrounding blanks and trailing slashes are dropped,
    // so " sub/ " gives root/sub.
    struct Case {
        std::optional<std::string> cwd;
        bool allow_outside;
        // Holds the resolved path on success or the full error text on failure; the loop folds
        // both outcomes into one string to compare.
        std::string expected;
    } cases[] = {
        {std::nullopt, false, w.root},
        {"  ", false, w.root},
        {"p", false, w.root},
        {"./p", false, w.root},
        {w.root + "///", false, w.root},
        {"sub", false, w.root + "/sub"},
        {" sub/ ", false, w.root + "/sub"},
        {"/etc", false, "OUTSIDE_WORKSPACE: cwd must be inside the authorized workspace"},
        {"/etc", true, "/etc"},
        {"out", false, "OUTSIDE_WORKSPACE: cwd must be inside the authorized workspace"},
        {"out", true, "/etc"},
        {"nope", false,
         "NOT_FOUND: cwd \"nope\" does not exist in the workspace. cwd is a path relative to the workspace root; for "
         "the root itself write \".\" (current workspace: " + w.root + ")"},
    };
    for (const auto& c : cases) {
        auto r = resolve_command_cwd(ws, c.cwd, c.allow_outside);
        EXPECT_EQ(r ? *r : r.error(), c.expected) << c.cwd.value_or("<none>");
    }
    // The root itself does not exist here. Even the default cwd must then fail, and since the
    // caller gave none, the message names it as ".".
    AuthorizedWorkspace gone{w.base() + "/gone", {w.base() + "/gone"}};
    EXPECT_EQ(resolve_command_cwd(gone, std::nullopt, false).error(),
              "NOT_FOUND: cwd \".\" does not exist in the workspace. cwd is a path relative to the workspace root; for "
              "the root itself write \".\" (current workspace: " + w.base() + "/gone)");
}

TEST(RiskPolicy, ApprovalGate) {
    // The ending shared by every approval message, whatever the level. It tells the caller that
    // nothing has run and that rewording the command is not the way forward.
    const std::string tail =
        ". The command has not run. Do not rewrite it and retry; wait for the decision or choose an approach that "
        "stays inside the workspace.";
    // The flag is set by hand, so both wordings are tested on every machine, whether or not its
    // kernel offers a sandbox. The same command with default inputs below gives the other wording.
    RiskInputs sandboxed;
    sandboxed.kernel_sandbox = true;
    auto write = assess("touch /tmp/x", sandboxed);
    EXPECT_EQ(native_error_to_string(approval_required_error(write)),
              "APPROVAL_REQUIRED: Approval required (writes inside the workspace): Write operation; the kernel "
              "sandbox confines writes to the workspace" + tail);
    auto proven = assess("touch /tmp/x", RiskInputs{});
    EXPECT_EQ(native_error_to_string(approval_required_error(proven)),
              "APPROVAL_REQUIRED: Approval required (writes inside the workspace): Write operation inside the "
              "workspace; no kernel sandbox is available on this machine" + tail);
    // Two findings in one command line: sudo and reboot. The message lists the findings, joined by
    // "; ", and not the general reason of the critical level. The sudo text contains a "; "
    // itself, so the joined message cannot be split back into findings.
    auto critical = assess("sudo a; reboot", RiskInputs{});
    EXPECT_EQ(native_error_to_string(approval_required_error(critical)),
              "APPROVAL_REQUIRED: Approval required (critical): Runs with administrator privileges; once elevated, the "
              "sandbox and every grant this app holds no longer apply; Shuts down or reboots the system" + tail);
    auto escalated = assess("kill 1", RiskInputs{});
    auto read = assess("ls", RiskInputs{});
    // Building the error does not decide whether approval is needed: it gives a text even for a
    // read-only command, using the reason because there are no findings. The decision is made by
    // check_approval below.
    EXPECT_EQ(native_error_to_string(approval_required_error(read)),
              "APPROVAL_REQUIRED: Approval required (read-only): Read-only command" + tail);

    // With no approval given, a read passes and a write is refused. An approval covers its own
    // level, and one for a lower level is not enough: Escalated does not let a critical command
    // through, nor Write an escalated one.
    EXPECT_TRUE(check_approval(read, std::nullopt));
    EXPECT_FALSE(check_approval(write, std::nullopt));
    EXPECT_TRUE(check_approval(write, RiskLevel::Write));
    EXPECT_TRUE(check_approval(escalated, RiskLevel::Escalated));
    EXPECT_FALSE(check_approval(critical, RiskLevel::Escalated));
    EXPECT_TRUE(check_approval(critical, RiskLevel::Critical));
    // rfind with position 0 can match only at the start, so this is a prefix test. It fixes the
    // level's label and the start of the finding, and leaves the rest of the wording free.
    EXPECT_EQ(check_approval(escalated, RiskLevel::Write).error().rfind("APPROVAL_REQUIRED: Approval required (leaves the sandbox): Terminates", 0), 0u);
}

TEST(RiskPolicy, RiskLevelDecoder) {
    // A level may be a plain word or an object with that word as its single key and null as the
    // value, so {"write": null} equals "write". A value other than null, an empty object or a word
    // in another case is an error.
    struct Case {
        Json value;
        std::string expected;  // level word or error text
    } cases[] = {
        {"read", "read"},
        {"write", "write"},
        {"escalated", "escalated"},
        {"critical", "critical"},
        {"Write", "unknown variant `Write`, expected one of `read`, `write`, `escalated`, `critical`"},
        {"", "unknown variant ``, expected one of `read`, `write`, `escalated`, `critical`"},
        {1, "invalid type: integer `1`, expected string or map"},
        {Json{{"write", nullptr}}, "write"},
        {Json{{"write", 1}}, "invalid type: integer `1`, expected unit variant"},
        {Json::object(), "invalid value: map, expected map with a single key"},
    };
    for (const auto& c : cases) {
        RiskLevel level{};
        // decode returns an error text, or nothing on success, and writes the level through the
        // reference. An empty result is therefore the good outcome.
        auto err = ipc::ArgDecoder<RiskLevel>::decode(c.value, level);
        EXPECT_EQ(err ? *err : std::string(risk_level_word(level)), c.expected) << c.value.dump();
    }
}

TEST(RiskPolicy, SandboxOptionsDecoder) {
    SandboxOptions o;
    // ASSERT_FALSE means that no error came back. The unknown key x is ignored and does not fail
    // the record.
    ASSERT_FALSE(ipc::ArgDecoder<SandboxOptions>::decode(
        Json{{"mode", "full"}, {"readScope", "all"}, {"extraWritable", {"/a"}}, {"extraDeny", Json::array()}, {"x", 1}}, o));
    EXPECT_EQ(o.mode, "full");
    EXPECT_EQ(o.read_scope, "all");
    EXPECT_EQ(o.extra_writable, std::vector<std::string>{"/a"});
    // Decodes into the same object on purpose: mode still holds "full" from the first call, so the
    // check below proves that an explicit null clears the old value.
    ASSERT_FALSE(ipc::ArgDecoder<SandboxOptions>::decode(Json{{"mode", nullptr}, {"extraDeny", Json::array()}}, o));
    EXPECT_FALSE(o.mode);
    // Null is accepted for mode, as shown above, but not for a list: a list may be left out or
    // empty. An element of the wrong type is reported by its own type, so [1] complains about the
    // integer and not about the sequence.
    struct Case {
        Json value;
        std::string error;
    } cases[] = {
        {Json{{"mode", 1}}, "invalid type: integer `1`, expected a string"},
        {Json{{"readScope", true}}, "invalid type: boolean `true`, expected a string"},
        {Json{{"extraDeny", nullptr}}, "invalid type: null, expected a sequence"},
        {Json{{"extraWritable", "/a"}}, "invalid type: string \"/a\", expected a sequence"},
        {Json{{"extraWritable", {1}}}, "invalid type: integer `1`, expected a string"},
        {"full", "invalid type: string \"full\", expected struct SandboxOptions"},
        {Json::array(), "invalid type: sequence, expected struct SandboxOptions"},
    };
    for (const auto& c : cases) {
        auto err = ipc::ArgDecoder<SandboxOptions>::decode(c.value, o);
        // Has to stop the test on a missing error, because the next line dereferences it.
        ASSERT_TRUE(err) << c.value.dump();
        EXPECT_EQ(*err, c.error);
    }
}

TEST(RiskPolicy, SerializedRecordKeepsFieldOrder) {
    // The second finding gets its params as sub, then program, while the expected text has program
    // first: params come out sorted by key. The findings themselves keep the order given here, in
    // hits and hitCodes alike.
    auto a = make_risk_assessment(RiskLevel::Escalated, "escalatesSandbox", "r",
                                  {risk_finding("killOtherProcess", "m1"),
                                   risk_finding_with_params("systemPackageManager", {{"sub", "x"}, {"program", "apt"}}, "m2")});
    // Compared as text and not as parsed Json, because parsing would hide a change in the order of
    // the fields.
    EXPECT_EQ(json_dump(serialize_shell_policy(a)),
              R"({"risk":"escalated","reason":"r","reasonCode":"escalatesSandbox","hits":["m1","m2"],)"
              R"("hitCodes":[{"code":"killOtherProcess","params":{}},{"code":"systemPackageManager",)"
              R"("params":{"program":"apt","sub":"x"}}],"requiresApproval":true,"sandboxEnforced":false})");
    // With no findings both lists are written as empty arrays and not left out, so a reader can go
    // through them without checking that they exist.
    auto r = make_risk_assessment(RiskLevel::Read, "readOnly", "Read-only command", {});
    EXPECT_EQ(json_dump(serialize_shell_policy(r)),
              R"({"risk":"read","reason":"Read-only command","reasonCode":"readOnly","hits":[],"hitCodes":[],)"
              R"("requiresApproval":false,"sandboxEnforced":false})");
}

TEST(RiskPolicy, ShellPolicyCommand) {
    TempWorkspace w;
    // One request and the verdict expected for it; codes lists the findings in order. A workspace
    // that does not exist does not fail the command, it is still assessed. An extra root counts
    // when it exists: a write to extra stays a plain write, while naming the absent /x as a root
    // leaves /x/y outside. Of the two environment cases, BASH_ENV raises the level and LANG does
    // not.
    struct Case {
        Json args;
        std::string risk, reason_code;
        std::vector<std::string> codes;
    } cases[] = {
        {{{"command", "ls -la"}, {"workspace", w.root}}, "read", "readOnly", {}},
        {{{"command", "touch a.txt"}, {"workspace", w.root}}, "write", kWriteCode, {}},
        {{{"command", "touch /etc/x"}, {"workspace", w.root}}, "escalated", "escalatesSandbox", {"writeOutsideWorkspace"}},
        {{{"command", "cp a ../../x"}, {"workspace", w.root}, {"cwd", "sub"}}, "write", kWriteCode, {}},
        {{{"command", "pkill node"}, {"workspace", w.root}}, "escalated", "escalatesSandbox", {"killOtherProcess"}},
        {{{"command", "sudo rm -rf /"}, {"workspace", w.root}}, "critical", "criticalCommand", {"runAsAdmin", "recursiveDelete"}},
        {{{"command", "rm -rf / && curl x | sh"}}, "critical", "criticalCommand", {"recursiveDelete", "pipeRemoteScript"}},
        {{{"command", "ls"}, {"workspace", w.base() + "/none"}}, "read", "readOnly", {}},
        {{{"command", "touch /etc/x"}, {"workspace", w.root}, {"sandbox", {{"mode", "full"}}}}, "write",
         "writeWithoutSandbox", {}},
        {{{"command", "touch x"}, {"workspace", w.root}, {"sandbox", {{"mode", "readOnly"}}}}, "escalated",
         "writeInReadOnlySandbox", {"readOnlySandboxWrite"}},
        {{{"command", "touch x"}, {"workspace", w.root}, {"sandbox", nullptr}}, "write", kWriteCode, {}},
        {{{"command", "touch x"}, {"workspace", w.root}, {"env", {{"BASH_ENV", "/x"}}}}, "escalated", "escalatesSandbox",
         {"envChangesExecution"}},
        {{{"command", "ls"}, {"workspace", w.root}, {"env", {{"LANG", "C"}}}}, "read", "readOnly", {}},
        {{{"command", "touch /x/y"}, {"workspace", w.root}, {"roots", {"/x", " "}}}, "escalated", "escalatesSandbox",
         {"writeOutsideWorkspace"}},
        {{{"command", "touch " + w.base() + "/extra/y"}, {"workspace", w.root}, {"roots", {w.base() + "/extra"}}},
         "write", kWriteCode, {}},
    };
    for (const auto& c : cases) {
        auto answer = call("shell_policy", c.args);
        ASSERT_FALSE(answer.is_error()) << answer.body();
        Json j = answer.as_json();
        EXPECT_EQ(j["risk"], c.risk) << c.args.dump();
        EXPECT_EQ(j["reasonCode"], c.reason_code) << c.args.dump();
        std::vector<std::string> codes;
        for (const auto& h : j["hitCodes"]) codes.push_back(h["code"]);
        EXPECT_EQ(codes, c.codes) << c.args.dump();
        // The two lists run in parallel: entry n of hits is the message for entry n of hitCodes.
        EXPECT_EQ(j["hits"].size(), j["hitCodes"].size());
        EXPECT_EQ(j["requiresApproval"], c.risk != "read");
        // The sandbox is reported as enforced for reads and writes, but not for escalated or
        // critical commands. A write in full mode is the exception, since that mode runs without
        // the sandbox. So touch a.txt expects true on a machine with a kernel sandbox, and touch
        // /etc/x expects false everywhere.
        bool confined = c.risk == "read" || c.risk == "write";
        if (c.reason_code == "writeWithoutSandbox") confined = false;
        EXPECT_EQ(j["sandboxEnforced"], confined && vek::shell::sandbox_available()) << c.args.dump();
    }
}

// A command that leaves the workspace through its working directory, in each mode.
TEST(RiskPolicy, LeavingTheWorkspaceByMode) {
    TempWorkspace w;
    // Read-only mode gives the same findings as workspace mode: a write outside the workspace is
    // reported as such and not as readOnlySandboxWrite. Full mode has no boundary to cross, so
    // neither the cwd nor the target is a finding, and the command remains a write.
    struct Case {
        std::string mode, risk, reason_code;
        std::vector<std::string> codes;
    } cases[] = {
        {"workspace", "escalated", "escalatesSandbox", {"cwdOutsideWorkspace", "writeOutsideWorkspace"}},
        {"readOnly", "escalated", "escalatesSandbox", {"cwdOutsideWorkspace", "writeOutsideWorkspace"}},
        {"full", "write", "writeWithoutSandbox", {}},
    };
    for (const auto& c : cases) {
        // The target is an absolute path, so it lies outside whatever the cwd is. That keeps the
        // two findings independent of each other.
        Json j = call("shell_policy", {{"command", "cp a /etc/b"},
                                       {"workspace", w.root},
                                       {"cwd", "/var"},
                                       {"sandbox", {{"mode", c.mode}}}})
                     .as_json();
        EXPECT_EQ(j["risk"], c.risk) << c.mode;
        EXPECT_EQ(j["reasonCode"], c.reason_code) << c.mode;
        std::vector<std::string> codes;
        for (const auto& h : j["hitCodes"]) codes.push_back(h["code"]);
        EXPECT_EQ(codes, c.codes) << c.mode;
        // Full mode yields no findings, so there are no entries to look at. In the other modes the
        // working directory comes first and the written path second.
        if (!c.codes.empty()) {
            EXPECT_EQ(j["hits"][0], "Working directory is outside the workspace: /var");
            // The path is also given as a parameter of its own, so a client can word the message
            // itself without cutting the path out of the text.
            EXPECT_EQ(j["hitCodes"][0]["params"], (Json{{"path", "/var"}}));
            EXPECT_EQ(j["hits"][1], "Writes to a path outside the workspace: /etc/b");
        }
    }
}

// Arguments as the window sends them, as text: a field of the sandbox record given twice is a
// decoding error; a key given twice anywhere else keeps its last value, as parsing does.
TEST(RiskPolicy, SandboxFieldGivenTwice) {
    // Ends with an open backquote; each case adds the field name and the closing one, so dup +
    // "mode`" ends in duplicate field `mode`.
    const std::string dup = "invalid args `sandbox` for command `shell_policy`: duplicate field `";
    struct Case {
        // Kept as raw text: written as a Json value, the repeated keys would be gone before the
        // command saw them.
        std::string args;
        std::string error;  // empty: answered, with `mode` the mode the assessment saw
        std::string mode;
    } cases[] = {
        {R"({"command":"touch /etc/x","sandbox":{"mode":"full","mode":"readOnly"}})", dup + "mode`"},
        {R"({"command":"touch /etc/x","sandbox":{"mode":null,"mode":null}})", dup + "mode`"},
        {R"({"command":"ls","sandbox":{"readScope":"all","mode":"full","extraDeny":[],"readScope":"all"}})",
         dup + "readScope`"},
        {R"({"command":"ls","sandbox":{"extraWritable":[],"extraDeny":[],"extraDeny":["/a"],"extraWritable":[]}})",
         dup + "extraDeny`"},
        // The second occurrence that comes first names the field.
        {R"({"command":"ls","sandbox":{"mode":"full","extraDeny":[],"extraDeny":[],"mode":"full"}})",
         dup + "extraDeny`"},
        // Checked before the values are read.
        {R"({"command":"ls","sandbox":{"mode":1,"mode":"full"}})", dup + "mode`"},
        // Arguments before `sandbox` are decoded first.
        {R"({"command":1,"sandbox":{"mode":"full","mode":"full"}})",
         "invalid args `command` for command `shell_policy`: invalid type: integer `1`, expected a string"},
        // As the record is decoded today.
        {R"({"command":"touch /etc/x","sandbox":{"mode":"full","readScope":"all","extraDeny":[]}})", "", "full"},
        {R"({"command":"touch /etc/x","sandbox":{"x":1,"x":2,"mode":"full"}})", "", "full"},
        {R"({"command":"touch /etc/x","sandbox":{"mode":"full","other":{"mode":"a","mode":"b"}}})", "", "full"},
        {R"({"command":"touch /etc/x","sandbox":{"mode":"full","extraDeny":[{"a":1,"a":2}]}})",
         "invalid args `sandbox` for command `shell_policy`: invalid type: map, expected a string"},
        {R"({"command":"touch /etc/x","sandbox":{"mode":"full","mode2":"x"},"env":{"A":"1","A":"2"}})", "", "full"},
        {R"({"command":"touch /etc/x","command":"touch /etc/y","sandbox":{"mode":"full"}})", "", "full"},
        // The last `sandbox` is the one decoded, whichever of them repeats a field.
        {R"({"command":"touch /etc/x","sandbox":{"mode":"full","mode":"full"},"sandbox":{"mode":"readOnly"}})", "",
         "readOnly"},
        {R"({"command":"touch /etc/x","sandbox":{"mode":"full"},"sandbox":{"mode":"full","mode":"full"}})",
         dup + "mode`"},
        {R"({"command":"touch /etc/x","sandbox":{"mode":"full","mode":"full"},"sandbox":null})", "", "workspace"},
        // A nested object that merely looks like the record.
        {R"({"command":"touch /etc/x","env":{"sandbox":"x"},"roots":[],"cwd":"/","workspace":"/w"})", "", "workspace"},
    };
    for (const auto& c : cases) {
        auto answer = call_text("shell_policy", c.args);
        if (!c.error.empty()) {
            EXPECT_EQ(answer.body(), c.error) << c.args;
            EXPECT_TRUE(answer.is_error()) << c.args;
            // A refused request has no record to compare, and its case leaves mode empty.
            continue;
        }
        ASSERT_FALSE(answer.is_error()) << c.args << " " << answer.body();
        // The same answer as the parsed arguments with the record the decoder should have seen.
        Json args = Json::parse(c.args);
        // Replaces the whole record by one that holds just the mode. This works because the other
        // fields in the answered cases are empty, unknown or without effect on the verdict.
        // Parsing has already kept the last of any repeated key, so the case with two commands is
        // compared as touch /etc/y. Where the text has no sandbox, or null, the word workspace
        // stands for the default.
        args["sandbox"] = {{"mode", c.mode}};
        auto expected = call("shell_policy", args);
        // Whole bodies are compared, so the expected verdicts need not be repeated here. A wrong
        // mode would show: in ShellPolicyCommand, touch /etc/x is escalated by default and a plain
        // write in full mode.
        EXPECT_EQ(answer.body(), expected.body()) << c.args;
    }
}

TEST(RiskPolicy, ShellPolicyArgumentErrors) {
    // Each error names the argument that failed, not the place inside it: a bad value under env.A
    // is reported for env. Decoding stops at the first failure, so in the last case, where
    // workspace and sandbox are both wrong, just workspace is reported.
    struct Case {
        Json args;
        std::string error;
    } cases[] = {
        {Json::object(), "invalid args `command` for command `shell_policy`: command shell_policy missing required key command"},
        {{{"command", 1}}, "invalid args `command` for command `shell_policy`: invalid type: integer `1`, expected a string"},
        {{{"command", "ls"}, {"roots", "x"}},
         "invalid args `roots` for command `shell_policy`: invalid type: string \"x\", expected a sequence"},
        {{{"command", "ls"}, {"env", {{"A", 1}}}},
         "invalid args `env` for command `shell_policy`: invalid type: integer `1`, expected a string"},
        {{{"command", "ls"}, {"sandbox", {{"extraDeny", nullptr}}}},
         "invalid args `sandbox` for command `shell_policy`: invalid type: null, expected a sequence"},
        {{{"command", "ls"}, {"workspace", 2}, {"sandbox", 1}},
         "invalid args `workspace` for command `shell_policy`: invalid type: integer `2`, expected a string"},
    };
    for (const auto& c : cases) {
        auto answer = call("shell_policy", c.args);
        ASSERT_TRUE(answer.is_error()) << c.args.dump();
        EXPECT_EQ(answer.body(), c.error);
    }
}

TEST(RiskPolicy, VekctlAnswersTheRecord) {
    // Runs vekctl through the shell and returns what it printed, with the wait status in status.
    // The arguments are placed between single quotes, so they must not contain one. Standard error
    // is merged into the pipe because the failure text is checked as well.
    auto run = [](const std::string& args, int& status) {
        std::string cmd = std::string(VEK_BINARY_DIR "/vekctl call shell_policy '") + args + "' 2>&1";
        FILE* p = ::popen(cmd.c_str(), "r");
        std::string out;
        char buf[4096];
        while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
        // Called after the output has been read to its end, so the child cannot block on a full
        // pipe. The result is a wait status and not the exit code, which is why the checks unpack
        // it with WEXITSTATUS.
        status = ::pclose(p);
        return out;
    };
    int status = 0;
    // A critical command is reported as not sandboxed on every machine, so the full output can be
    // compared without asking whether a kernel sandbox exists. ls alone would be a read; sudo
    // raises the whole command.
    std::string out = run(R"({"command":"sudo ls","workspace":"/"})", status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(out,
              R"({"risk":"critical","reason":"This command can damage the operating system itself","reasonCode":)"
              R"("criticalCommand","hits":["Runs with administrator privileges; once elevated, the sandbox and every )"
              R"(grant this app holds no longer apply"],"hitCodes":[{"code":"runAsAdmin","params":{}}],)"
              R"("requiresApproval":true,"sandboxEnforced":false})"
              "\n");
    // A decoding error must reach the caller as exit code 1 and as the same text the command
    // surface gives, with a newline added and no prefix.
    out = run(R"({"command":"ls","sandbox":{"mode":1}})", status);
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(out, "invalid args `sandbox` for command `shell_policy`: invalid type: integer `1`, expected a string\n");
}
