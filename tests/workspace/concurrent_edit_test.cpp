// Writers of one file that run at the same time, in threads of one process and in separate
// processes: an edit may be refused because the file changed, but an edit answered ok is
// never lost. Also what a killed in-place rewrite leaves, and the sweep of abandoned
// temporary files.
#include <gtest/gtest.h>

#include <sys/file.h>
#include <sys/time.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "core/files.h"
#include "file_fixture.h"
#include "workspace/edit.h"
#include "workspace/file_replace.h"
#include "workspace/writes.h"

using namespace vek;
using namespace vek::test;
using namespace vek::workspace;

namespace {

constexpr int kWriters = 24;
constexpr int kAttemptsPerWriter = 3;
const std::string kChangedPrefix = "INVALID_ARGUMENT: file changed after it was read";

std::string slot_line(int i) { return "slot-" + std::to_string(i) + "\n"; }
std::string done_line(int i) { return "done-" + std::to_string(i) + "\n"; }

std::string numbered_slots() {
    std::string content;
    for (int i = 0; i < kWriters; ++i) content += slot_line(i);
    return content;
}

// One writer's edit, retried a few times while the file keeps changing under it. Answers
// "ok", or the last error.
std::string edit_slot(const std::string& path, int i) {
    std::string last;
    for (int attempt = 0; attempt < kAttemptsPerWriter; ++attempt) {
        EditRequest req;
        req.path = path;
        req.old_string = slot_line(i);
        req.new_string = done_line(i);
        req.keep_chars = 10;
        req.preview_chars = 10;
        auto r = edit_text_body(req);
        if (r) return r->status == EditStatus::Ok ? "ok" : std::string(edit_status_name(r->status));
        last = r.error();
        if (!last.starts_with(kChangedPrefix)) return last;
    }
    return last;
}

// Every writer answered ok has its change in the file; every other one was refused as changed.
void expect_no_lost_edit(const std::string& content, const std::vector<std::string>& answers) {
    int ok = 0;
    for (int i = 0; i < kWriters; ++i) {
        if (answers[i] == "ok") {
            ++ok;
            EXPECT_NE(content.find(done_line(i)), std::string::npos) << "edit " << i << " answered ok and was lost";
        } else {
            EXPECT_TRUE(answers[i].starts_with(kChangedPrefix)) << "edit " << i << ": " << answers[i];
            EXPECT_NE(content.find(slot_line(i)), std::string::npos) << "edit " << i << " was refused yet applied";
        }
    }
    EXPECT_GT(ok, 0);
}

}  // namespace

TEST(ConcurrentEdits, EditsFromThreadsAnsweredOkAreAllKept) {
    TempDir d;
    const std::string path = d / "shared.txt";
    put(path, numbered_slots());
    std::vector<std::string> answers(kWriters);
    std::atomic<int> ready{0};
    std::vector<std::thread> writers;
    for (int i = 0; i < kWriters; ++i) {
        writers.emplace_back([&, i] {
            ready.fetch_add(1);
            while (ready.load() < kWriters) std::this_thread::yield();
            answers[i] = edit_slot(path, i);
        });
    }
    for (auto& t : writers) t.join();
    expect_no_lost_edit(get(path), answers);
}

// Separate processes: each child waits until the parent closes the start pipe, then edits.
TEST(ConcurrentEdits, EditsFromSeparateProcessesAnsweredOkAreAllKept) {
    TempDir d;
    const std::string path = d / "shared.txt";
    put(path, numbered_slots());
    int start[2];
    ASSERT_EQ(::pipe2(start, O_CLOEXEC), 0);
    std::vector<pid_t> children;
    std::vector<int> replies;
    for (int i = 0; i < kWriters; ++i) {
        int reply[2];
        ASSERT_EQ(::pipe2(reply, O_CLOEXEC), 0);
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(start[1]);
            char c;
            while (::read(start[0], &c, 1) > 0) {
            }
            std::string answer = edit_slot(path, i);
            ssize_t n = ::write(reply[1], answer.data(), answer.size());
            (void)n;
            ::_exit(0);
        }
        ::close(reply[1]);
        children.push_back(pid);
        replies.push_back(reply[0]);
    }
    ::close(start[0]);
    ::close(start[1]);
    std::vector<std::string> answers(kWriters);
    for (int i = 0; i < kWriters; ++i) {
        char buf[512];
        ssize_t n;
        while ((n = ::read(replies[i], buf, sizeof buf)) > 0) answers[i].append(buf, static_cast<std::size_t>(n));
        ::close(replies[i]);
        int status = 0;
        ::waitpid(children[i], &status, 0);
    }
    expect_no_lost_edit(get(path), answers);
}

// A file with a second hard link is rewritten in place. A child killed while it grows the
// file must leave new bytes followed by old ones: never zeros the file never held.
TEST(ConcurrentEdits, KilledInPlaceRewriteLeavesNoZeros) {
    TempDir d;
    const std::string path = d / "linked.txt";
    const std::size_t old_size = 1 << 20;
    put(path, std::string(old_size, 'o'));
    ASSERT_EQ(::link(path.c_str(), (d / "other-name.txt").c_str()), 0);
    const std::string bigger(64u << 20, 'n');
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        auto r = replace_file(path, bigger);
        ::_exit(r ? 0 : 1);
    }
    struct stat st {};
    while (::stat(path.c_str(), &st) == 0 && static_cast<std::size_t>(st.st_size) <= old_size) {
    }
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    std::string left = get(path);
    EXPECT_EQ(left.find('\0'), std::string::npos) << "zeros at " << left.find('\0') << " of " << left.size();
    EXPECT_EQ(left.find_first_not_of('n'), std::string::npos);
}

// Temporary files of ours that a killed writer left are removed by the next write into the
// folder, once old and unlocked; a writer's file in use, a fresh one and other names stay.
TEST(ConcurrentEdits, NextWriteRemovesAbandonedTemporaryFiles) {
    TempDir d;
    const std::string abandoned = ".vek-tmp-00112233aabbccdd";
    const std::string in_use = ".vek-tmp-0123456789abcdef";
    const std::string fresh = ".vek-tmp-fedcba9876543210";
    const std::string not_ours = ".vek-tmp-user-notes";
    for (const auto& name : {abandoned, in_use, fresh, not_ours}) put(d / name, "partial");
    struct timeval hour_ago[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
    for (const auto& name : {abandoned, in_use, not_ours}) ASSERT_EQ(::utimes((d / name).c_str(), hour_ago), 0);
    UniqueFd holder(::open((d / in_use).c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(::flock(holder.get(), LOCK_EX), 0);

    auto wrote = write_bytes_body(d / "new.txt", "content");
    ASSERT_TRUE(wrote) << wrote.error();

    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(d.path())) names.insert(e.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{in_use, fresh, not_ours, "new.txt"}));
}
