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

const std::string kReplacement = "\xEF\xBF\xBD";  // U+FFFD

class Vekctl : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (std::filesystem::temp_directory_path() / "vek-vekctl-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        root_ = tmpl;
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

    std::string write(const std::string& name, const std::string& bytes) const {
        std::string path = root_ + "/" + name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    // Runs vekctl with HOME in the test folder; answers its stdout and sets *status.
    std::string run(const std::string& args, int* status = nullptr) const {
        std::string cmd = "HOME='" + root_ + "' XDG_CONFIG_HOME='" + root_ + "/config' " VEK_BINARY_DIR "/vekctl " +
                          args + " 2>/dev/null";
        FILE* p = ::popen(cmd.c_str(), "r");
        std::string out;
        char buf[4096];
        while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
        int st = ::pclose(p);
        if (status) *status = st;
        return out;
    }

    std::string root_;
};

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

std::vector<std::string> keys_in_order(const OrderedJson& object) {
    std::vector<std::string> keys;
    for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
    return keys;
}

}  // namespace

TEST_F(Vekctl, RunKeepsTheFieldOrderThatCallPrints) {
    for (const char* name : {"diag_platform", "platform_capabilities"}) {
        int status = 0;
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
    auto script = write("bad.jsonl",
                        "{\"call\":\"native_cancel\",\"args\":{\"id\":\"a\xff\xfe\"}}\n"
                        "{\"call\":\"na\xc3tive_cancel\"}\n"
                        "{\"call\":\"native_cancel\",\"args\":{\"id\":\"ok\"}}\n");
    int status = 0;
    auto lines = lines_of(run("run " + script, &status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    ASSERT_EQ(lines.size(), 3u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_TRUE(is_valid_utf8(lines[i])) << i;
        auto answer = Json::parse(lines[i]);
        ASSERT_TRUE(answer.contains("err")) << lines[i];
        EXPECT_TRUE(answer["err"].get<std::string>().starts_with("vekctl: bad input line: ")) << lines[i];
    }
    EXPECT_EQ(Json::parse(lines[1])["err"].get<std::string>().find("\xc3t"), std::string::npos);
    EXPECT_EQ(lines[2], R"({"ok":null})");
}

TEST_F(Vekctl, AnswersCarryingBytesThatAreNotUtf8AreReplacedNotRefused) {
    // A file name the system allows but UTF-8 does not: listing the folder answers it.
    std::filesystem::create_directories(root_ + "/names");
    write("names/a\xff" "b", "x");
    std::string args = R"({"path":")" + root_ + R"(/names"})";
    auto script = write("list.jsonl", R"({"call":"workspace_list_dir","args":)" + args + "}\n");
    for (const auto& out : {run("call workspace_list_dir '" + args + "'"), run("run " + script)}) {
        EXPECT_TRUE(is_valid_utf8(out)) << out;
        EXPECT_NE(out.find("a" + kReplacement + "b"), std::string::npos) << out;
    }
}

TEST(VekctlEvents, PayloadsThatAreNotUtf8AreWrittenWithReplacements) {
    std::string path = (std::filesystem::temp_directory_path() / ("vek-events-" + std::to_string(::getpid()))).string();
    {
        ctl::HeadlessHost host(path);
        host.emit("shell-task-line", Json{{"line", "x\xff\xfey"}, {"runId", "r"}});
        host.emit("shell-task-line", Json{{"k\xc3", Json::array({"\xe2\x82", 1})}});
        host.emit("shell-task-exit", Json{{"runId", "plain"}});
    }
    std::ifstream in(path, std::ios::binary);
    std::string text{std::istreambuf_iterator<char>(in), {}};
    std::filesystem::remove(path);
    EXPECT_TRUE(is_valid_utf8(text));
    auto lines = lines_of(text);
    ASSERT_EQ(lines.size(), 3u) << text;
    auto first = Json::parse(lines[0]);
    EXPECT_EQ(first["event"], "shell-task-line");
    EXPECT_EQ(first["payload"]["line"], "x" + kReplacement + kReplacement + "y");
    EXPECT_EQ(first["payload"]["line"], Json::parse(json_dump(Json("x\xff\xfey"))));
    auto second = Json::parse(lines[1]);
    EXPECT_TRUE(second["payload"].contains("k" + kReplacement)) << lines[1];
    EXPECT_EQ(Json::parse(lines[2])["payload"]["runId"], "plain");
}
