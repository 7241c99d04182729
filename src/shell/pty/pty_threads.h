// The steps of a PTY session's work, which the PTY hub (pty_hub.h) runs for every session on
// its shared threads: output through the terminal model and into the stores, batched
// "pty-data" events, the waiting-for-input test, and the session's close once its shell ended.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>

#include "core/app_host.h"
#include "core/files.h"
#include "shell/runner/child_wait.h"
#include "shell/pty/pty_session.h"

namespace vek::shell {

inline constexpr std::size_t kPtyReadBuffer = 16384;
// Bytes read ahead of the terminal model at most: while the model works through them the
// program goes on writing, as it would to a bare reader.
inline constexpr std::size_t kPtyReadAhead = 262144;
inline constexpr auto kEmitWait = std::chrono::milliseconds(16);
inline constexpr auto kEmitWaitHeavy = std::chrono::milliseconds(200);
inline constexpr std::uint64_t kHeavyOutputPerSecond = 4194304;
inline constexpr std::size_t kEmitFlushBytes = 8192;
// Output a worker takes through one session's model before the session waits its turn again:
// a flood in one session does not hold up the others.
inline constexpr std::size_t kTurnBudget = 262144;
inline constexpr std::size_t kEmitMaxPending = 1048576;
inline constexpr auto kPromptSilence = std::chrono::seconds(20);
inline constexpr auto kReaderDrainWait = std::chrono::seconds(2);
// However busy the reader stays, the exit is reported after this long: something that escaped
// the process group may hold the terminal open and keep writing.
inline constexpr auto kReaderDrainCap = std::chrono::seconds(10);
// Output goes through the terminal model in slices of this size, each under the state lock
// once; commands waiting for the lock get it between two slices.
inline constexpr std::size_t kFeedSlice = 4096;
// How long the reader holds back for waiting commands at most before it goes on.
inline constexpr auto kCommandHoldBack = std::chrono::milliseconds(50);

// Takes output through the terminal model and the stores in slices, answering the replies the
// terminal owes the program.
void feed_terminal_output(PtySession& session, std::string_view bytes);

// Output waiting to go out as "pty-data" events: sent once it is kEmitFlushBytes, or once it
// has waited kEmitWait (kEmitWaitHeavy while more than kHeavyOutputPerSecond comes). At most
// kEmitMaxPending bytes wait; older ones are skipped, and counted in the next event.
class PtyDataBatch {
public:
    void take(std::string&& chunk);
    bool empty() const { return pending_.empty(); }
    std::size_t size() const { return pending_.size(); }
    // When the waiting bytes are due to go out; nothing when none wait.
    std::optional<std::chrono::steady_clock::time_point> due_at() const;
    void flush(AppHost* host, const std::string& run_id);

private:
    using Clock = std::chrono::steady_clock;
    std::string pending_;
    std::uint64_t dropped_ = 0;
    std::optional<Clock::time_point> first_pending_;
    std::uint64_t seq_ = 0;
    Clock::duration wait_ = kEmitWait;
    Clock::time_point window_start_ = Clock::now();
    std::uint64_t window_bytes_ = 0;
};

// Sends "pty-waiting-input" when the program has been silent long enough and seems to wait for
// the keyboard. True once this silence is settled (reported, or not to be); false while output
// was seen too recently to tell.
bool report_waiting_input(AppHost& host, PtySession& session);

// Waits for the ended shell, ends what it left running in its process group (`nohup server &`)
// and its tree, then reaps it.
Result<ExitStatus> reap_pty_shell(PtySession& session, pid_t child);
// Bytes that went through the terminal model so far.
std::uint64_t bytes_parsed(PtySession& session);
// Closes the session with the shell's status: the screen's rows become lines, the descriptors
// are dropped and "shell-task-exit" goes out.
void close_pty_session(PtySession& session, AppHost* host, const Result<ExitStatus>& status);

// True when the program seems to wait for the keyboard; the caller holds the state lock.
bool looks_like_prompt(const PtyTerminalState& state);
// The part of that test that reads the screen: the cursor's row ends like a prompt.
bool reads_like_prompt(const term::Terminal& terminal);
// looks_like_prompt from a summary.
bool summary_looks_like_prompt(const PtySummary& summary);

// The stop reason recorded for a child ended by a signal, e.g. "terminated by signal 9 (SIGKILL)".
std::string signal_stop_reason(int signal);

}  // namespace vek::shell
