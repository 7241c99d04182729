// A process killed in the middle of a batch leaves the database as it was before the batch.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "db_fixture.h"

using namespace vek;
using namespace vek::testing;

namespace {

class Crash : public DbTest {};

// Reads one line from fd (blocking).
std::string read_line(int fd) {
    std::string line;
    char c = 0;
    while (::read(fd, &c, 1) == 1 && c != '\n') line.push_back(c);
    return line;
}

}  // namespace

TEST_F(Crash, KilledMidBatchLeavesNothingOfTheBatch) {
    const std::string script = root_ + "/script.jsonl";
    std::ofstream(script) << R"js({"call":"plugin:sql|load","args":{"db":"sqlite:vek-agent.db"}}
{"call":"sql_batch","args":{"db":"sqlite:vek-agent.db","statements":[{"query":"CREATE TABLE bulk (n INTEGER, pad TEXT)"},{"query":"INSERT INTO local_conversations (id, title, created_at, updated_at) VALUES ('before', 't', 1, 1)"}]}}
{"call":"sql_batch","args":{"db":"sqlite:vek-agent.db","statements":[{"query":"INSERT INTO local_conversations (id, title, created_at, updated_at) VALUES ('during', 't', 1, 1)"},{"query":"WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r WHERE n < 20000000) INSERT INTO bulk SELECT n, printf('%080d', n) FROM r"}]}}
)js";
    int out[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int in = ::open(script.c_str(), O_RDONLY);
        dup2(in, 0);
        dup2(out[1], 1);
        execl(VEK_BINARY_DIR "/vekctl", "vekctl", "run", "-", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    EXPECT_EQ(read_line(out[0]), R"({"ok":"sqlite:vek-agent.db"})");
    EXPECT_EQ(read_line(out[0]), R"({"ok":[]})");
    // The third line is running: wait until its writes reach the log, then kill the process.
    const std::string wal = db_path() + "-wal";
    auto wal_size = [&] {
        std::error_code ec;
        auto n = std::filesystem::file_size(wal, ec);
        return ec ? 0 : n;
    };
    auto start_size = wal_size();
    for (int i = 0; i < 2000 && wal_size() < start_size + (8u << 20); ++i) usleep(5000);
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    close(out[0]);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the batch finished before the kill; nothing was tested";

    auto conn = open_file();
    EXPECT_EQ(rows(*conn, "PRAGMA integrity_check"), Json::parse(R"([{"integrity_check":"ok"}])"));
    EXPECT_EQ(rows(*conn, "SELECT id FROM local_conversations"), Json::parse(R"([{"id":"before"}])"));
    EXPECT_EQ(rows(*conn, "SELECT count(*) AS n FROM bulk"), Json::parse(R"([{"n":0}])"));
}
