// The three threads of a PTY session: the reader that feeds the terminal model and the
// stores, the emitter of batched "pty-data" and "pty-waiting-input" events, and the exit
// watcher that closes the session with "shell-task-exit". Also the waiting-for-input test.
#pragma once

#include <chrono>
#include <sys/types.h>

#include "core/app_host.h"
#include "core/files.h"
#include "shell/env/chunk_channel.h"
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
// Under a flood the reader wakes the emitter for this much output at a time (it wakes it at
// once whenever it runs out of output): waking it per chunk cost the reader a tenth of its time.
inline constexpr std::size_t kEmitWakeBytes = 65536;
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

void terminal_emulation_loop(UniqueFd reader, PtySessionPtr session, ChunkSender sender);
void pty_data_emitter_loop(ChunkReceiver receiver, AppHostPtr host, PtySessionPtr session);
void pty_exit_watcher(pid_t child, AppHostPtr host, PtySessionPtr session);

// True when the program seems to wait for the keyboard; the caller holds the state lock.
bool looks_like_prompt(const PtyTerminalState& state);
// The part of that test that reads the screen: the cursor's row ends like a prompt.
bool reads_like_prompt(const term::Terminal& terminal);
// looks_like_prompt from a summary.
bool summary_looks_like_prompt(const PtySummary& summary);

// The stop reason recorded for a child ended by a signal, e.g. "terminated by signal 9 (SIGKILL)".
std::string signal_stop_reason(int signal);

}  // namespace vek::shell
