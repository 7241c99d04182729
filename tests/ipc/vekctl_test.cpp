// vekctl as tests use it: `run` answers keep the field order the command produced, exactly
// as `call` prints them, and text that is not UTF-8 (in answers, input lines and event
// payloads) comes out as valid JSON with U+FFFD in place of the bad bytes, never a crash.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/text.h"
#include "headless_host.h"

using namespace vek;

namespace {

// Runs the built vekctl binary through a shell and compares what it prints, then checks inside the
// test process how HeadlessHost writes events to a file. Each Vekctl test gets its own temporary
// folder, which is also the HOME of the command. write puts an input file there and returns its
// path, run executes vekctl and returns its output, and lines_of cuts that into one answer per
// line. A script must therefore be written before run is called with its path.
const std::string kReplacement = "\xEF\xBF\xBD";  // U+FFFD

class Vekctl : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the six X characters in place and creates the folder, so it needs a
        // writable buffer. Afterwards tmpl holds the real path.
        std::string tmpl = (std::filesystem::temp_directory_path() / "vek-vekctl-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        root_ = tmpl;
    }
    void TearDown() override {
        // With an error_code, remove_all reports a failure instead of throwing out of TearDown.
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

    std::string write(const std::string& name, const std::string& bytes) const {
        std::string path = root_ + "/" + name;
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before vekctl is started on it. Missing parent folders are not created, so a
        // caller that writes to "names/..." must make "names" first.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    // Runs vekctl with HOME in the test folder; answers its stdout (and its stderr after it, when
    // asked) and sets *status.
    std::string run(const std::string& args, int* status = nullptr, bool with_stderr = false) const {
        // The two variables are set for this one command. args goes into the shell line as it
        // stands, so callers put single quotes around JSON, which must then contain none itself.
        std::string cmd = "HOME='" + root_ + "' XDG_CONFIG_HOME='" + root_ + "/config' " VEK_BINARY_DIR "/vekctl " +
                          args + (with_stderr ? " 2>&1" : " 2>/dev/null");
        FILE* p = ::popen(cmd.c_str(), "r");
        std::string out;
        // fread gives 0 at the end of the output, which ends the loop. append takes the byte
        // count, so zero bytes in the output are kept too.
        char buf[4096];
        while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
        // pclose waits for the shell and returns a wait status, not an exit code, so callers must
        // pass it through WEXITSTATUS.
        int st = ::pclose(p);
        if (status) *status = st;
        return out;
    }

    // Has no trailing slash, so callers add "/name" themselves.
    std::string root_;
};

// getline drops the newline and adds no empty entry after a final one: "a\nb\n" gives two lines.
// The size can therefore be compared with the number of requests.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Lists the top-level names as they are iterated, so a changed order shows up as two different
// vectors. Nested objects are not looked into.
std::vector<std::string> keys_in_order(const OrderedJson& object) {
    std::vector<std::string> keys;
    for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
    return keys;
}

}  // namespace

TEST_F(Vekctl, RunKeepsTheFieldOrderThatCallPrints) {
    for (const char* name : {"diag_platform", "platform_capabilities"}) {
        int status = 0;
        // The output of `call` is the reference; the `run` answer holds the same object under
        // "ok".
        auto called = OrderedJson::parse(run(std::string("call ") + name, &status));
        ASSERT_EQ(WEXITSTATUS(status), 0) << name;
        auto script = write("order.jsonl", std::string("{\"call\":\"") + name + "\"}\n");
        auto lines = lines_of(run("run " + script));
        ASSERT_EQ(lines.size(), 1u) << name;
        auto answered = OrderedJson::parse(lines[0]);
        ASSERT_TRUE(answered.contains("ok")) << lines[0];
        EXPECT_EQ(keys_in_order(answered["ok"]), keys_in_order(called)) << name;
        EXPECT_EQ(answered["ok"], called) << name;
    }
}

TEST_F(Vekctl, InputLinesThatAreNotUtf8AnswerAnErrorLineAndTheRunGoesOn) {
    // The bad bytes stand once in an argument value and once in the command name. A hex escape
    // takes in every hex digit after it, and \xc3 ends here because "t" is not one.
    auto script = write("bad.jsonl",
                        "{\"call\":\"native_cancel\",\"args\":{\"id\":\"a\xff\xfe\"}}\n"
                        "{\"call\":\"na\xc3tive_cancel\"}\n"
                        "{\"call\":\"native_cancel\",\"args\":{\"id\":\"ok\"}}\n");
    int status = 0;
    // Two refused lines still leave exit status 0, and answers come in input order, so lines[2]
    // belongs to the valid request.
    auto lines = lines_of(run("run " + script, &status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    ASSERT_EQ(lines.size(), 3u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_TRUE(is_valid_utf8(lines[i])) << i;
        auto answer = Json::parse(lines[i]);
        ASSERT_TRUE(answer.contains("err")) << lines[i];
        EXPECT_TRUE(answer["err"].get<std::string>().starts_with("vekctl: bad input line: ")) << lines[i];
    }
    // 0xC3 opens a two-byte sequence that "t" cannot complete, so this pair must not come back in
    // the error text.
    EXPECT_EQ(Json::parse(lines[1])["err"].get<std::string>().find("\xc3t"), std::string::npos);
    EXPECT_EQ(lines[2], R"({"ok":null})");
}

TEST_F(Vekctl, AnswersCarryingBytesThatAreNotUtf8AreReplacedNotRefused) {
    // A file name the system allows but UTF-8 does not: listing the folder answers it.
    std::filesystem::create_directories(root_ + "/names");
    // The literal is split because "b" is a hex digit and would otherwise be read as part of the
    // \xff escape.
    write("names/a\xff" "b", "x");
    std::string args = R"({"path":")" + root_ + R"(/names"})";
    auto script = write("list.jsonl", R"({"call":"workspace_list_dir","args":)" + args + "}\n");
    // The same arguments go once through the shell and once through a script line, so both ways of
    // printing are covered.
    for (const auto& out : {run("call workspace_list_dir '" + args + "'"), run("run " + script)}) {
        EXPECT_TRUE(is_valid_utf8(out)) << out;
        EXPECT_NE(out.find("a" + kReplacement + "b"), std::string::npos) << out;
    }
}

// The arguments' own text reaches the decoders, so a field of the sandbox record given twice is
// refused in both forms, before any command runs; elsewhere the last of a repeated key counts.
TEST_F(Vekctl, SandboxFieldGivenTwiceIsRefusedInBothForms) {
    int status = 0;
    // With stderr merged in, the comparison below also shows that nothing else was printed on
    // either stream.
    std::string out = run(R"(call shell_policy '{"command":"ls","sandbox":{"mode":"full","mode":"readOnly"}}')",
                          &status, /*with_stderr=*/true);
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(out, "invalid args `sandbox` for command `shell_policy`: duplicate field `mode`\n");

    // The workspace has to exist, or the missing "made" file at the end would prove nothing.
    std::filesystem::create_directories(root_ + "/ws");
    const std::string ws = R"("workspace":")" + root_ + R"(/ws")";
    // Both values are equal, so a refusal can only come from the repetition and not from a
    // conflict.
    const std::string dup = R"("sandbox":{"mode":"full","mode":"full"})";
    // answer is the expected risk word, a full error text, or the short form "duplicate field `x`
    // for command", which the loop below expands.
    struct Case {
        std::string line, answer;
    } cases[] = {
        {R"({"call":"shell_policy","args":{"command":"ls",)" + dup + "}}",
         "duplicate field `mode` for shell_policy"},
        {R"({"call":"run_shell","args":{"runId":"r1","command":"touch made",)" + ws + "," + dup + "}}",
         "duplicate field `mode` for run_shell"},
        {R"({"call":"shell_task_spawn","args":{"runId":"t1","command":"touch made",)" + ws + "," + dup + "}}",
         "duplicate field `mode` for shell_task_spawn"},
        {R"({"call":"shell_policy","args":{"command":"ls","sandbox":{"extraDeny":[],"x":1,"extraDeny":[]}}})",
         "duplicate field `extraDeny` for shell_policy"},
        // The line's last "args" is the call's.
        {R"({"call":"shell_policy","args":{"command":"ls"},"args":{"command":"ls",)" + dup + "}}",
         "duplicate field `mode` for shell_policy"},
        {R"({"call":"shell_policy","args":{"command":"ls",)" + dup + R"(},"args":{"command":"ls"}})", "read"},
        {R"({"call":"shell_policy","args":{"command":"ls",)" + dup + R"(,"sandbox":{"mode":"full"}}})", "read"},
        // A record outside the arguments is no argument.
        {R"({"call":"shell_policy","args":{"command":"ls"},)" + dup + "}", "read"},
        {R"({"call":"shell_policy","args":{"command":"ls","env":{)" + dup + "}}}",
         "invalid args `env` for command `shell_policy`: invalid type: map, expected a string"},
        {R"({"call":"shell_policy","args":{"command":"ls","sandbox":{"mode":"full","readScope":"all"}}})", "read"},
    };
    std::string script_text;
    for (const auto& c : cases) script_text += c.line + "\n";
    // One vekctl process takes all the cases; the size check then lets answer i be paired with
    // case i.
    auto lines = lines_of(run("run " + write("dup.jsonl", script_text), &status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    ASSERT_EQ(lines.size(), std::size(cases));
    for (std::size_t i = 0; i < lines.size(); ++i) {
        auto answer = Json::parse(lines[i]);
        // A successful answer is reduced to its risk, such as "read" for `ls`; an error is
        // compared whole.
        std::string got = answer.contains("ok") ? answer["ok"]["risk"].get<std::string>() : answer["err"].get<std::string>();
        std::string want = cases[i].answer;
        // For "duplicate field `mode` for run_shell", at is 22, so the command is taken from
        // position 27 and the result is "invalid args `sandbox` for command `run_shell`: duplicate
        // field `mode`". The `env` error also contains " for ", and the starts_with test keeps it
        // unchanged.
        if (auto at = want.find(" for "); want.starts_with("duplicate field") && at != std::string::npos) {
            want = "invalid args `sandbox` for command `" + want.substr(at + 5) + "`: " + want.substr(0, at);
        }
        EXPECT_EQ(got, want) << cases[i].line;
    }
    // Two refused cases carry `touch made` with this workspace, so the file would show that a
    // command had run after all.
    EXPECT_FALSE(std::filesystem::exists(root_ + "/ws/made"));
}

TEST(VekctlEvents, PayloadsThatAreNotUtf8AreWrittenWithReplacements) {
    // The process id keeps test processes that run at the same time from sharing a file.
    std::string path = (std::filesystem::temp_directory_path() / ("vek-events-" + std::to_string(::getpid()))).string();
    {
        // The inner block destroys the host before the file is read.
        ctl::HeadlessHost host(path);
        host.emit("shell-task-line", Json{{"line", "x\xff\xfey"}, {"runId", "r"}});
        // Here the bad byte is in a key, and the array holds the first two bytes of a three-byte
        // sequence.
        host.emit("shell-task-line", Json{{"k\xc3", Json::array({"\xe2\x82", 1})}});
        host.emit("shell-task-exit", Json{{"runId", "plain"}});
    }
    std::ifstream in(path, std::ios::binary);
    std::string text{std::istreambuf_iterator<char>(in), {}};
    // Removed before the checks, so a failing assertion leaves no file behind.
    std::filesystem::remove(path);
    EXPECT_TRUE(is_valid_utf8(text));
    auto lines = lines_of(text);
    ASSERT_EQ(lines.size(), 3u) << text;
    auto first = Json::parse(lines[0]);
    EXPECT_EQ(first["event"], "shell-task-line");
    // Each bad byte gets its own replacement: \xff and \xfe become two U+FFFD, not one.
    EXPECT_EQ(first["payload"]["line"], "x" + kReplacement + kReplacement + "y");
    // Ties the event writer to json_dump: both must replace the same bytes in the same way.
    EXPECT_EQ(first["payload"]["line"], Json::parse(json_dump(Json("x\xff\xfey"))));
    auto second = Json::parse(lines[1]);
    EXPECT_TRUE(second["payload"].contains("k" + kReplacement)) << lines[1];
    EXPECT_EQ(Json::parse(lines[2])["payload"]["runId"], "plain");
}
