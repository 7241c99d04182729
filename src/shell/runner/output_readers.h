// The threads that drain a child's standard output and standard error while the runner
// waits: each keeps up to 64 MiB of its stream for the result, passes every byte on as
// UTF-8 chunks (a character cut by a read arrives whole in the next chunk) and is joined once.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "core/files.h"
#include "core/result.h"

namespace vek::shell {

// Called with (stream name, chunk) from the reader threads, possibly at the same time.
using OutputCallback = std::shared_ptr<const std::function<void(std::string_view, std::string_view)>>;

inline constexpr std::size_t kReaderReadSize = 8192;
inline constexpr std::size_t kReaderKeepCap = 67108864;
inline constexpr std::string_view kReaderFailed = "failed to read the child process output";

struct ReaderOutput {
    std::string text;
    bool truncated = false;
};

// How many bytes at the front of `pending` can be passed on now: all when valid, else the
// valid prefix when fewer than 4 bytes follow it (a character the next read completes).
std::size_t passable_utf8_length(std::string_view pending);

// Shared between a reader thread and its owner: a deadline after which a pipe that stays
// quiet is given up (a process outside the killed group may still hold its write end).
struct ReaderControl {
    std::atomic<std::int64_t> give_up_at_ns{0};  // steady clock; 0: read to the end
};

// Waits until fd is readable (or failed). False once the pipe stayed quiet past the deadline.
bool wait_readable(int fd, const ReaderControl& control);
// Sets the give-up deadline `grace` from now.
void give_up_after(ReaderControl& control, std::chrono::milliseconds grace);

// The thread body: reads `fd` to its end (or the give-up deadline), answers the kept text.
ReaderOutput read_child_stream(std::string_view stream, const OutputCallback& on_output, UniqueFd fd,
                               const ReaderControl& control, std::size_t cap = kReaderKeepCap);

// One running reader thread; joined exactly once.
class OutputReader {
public:
    OutputReader() = default;
    OutputReader(std::string stream, OutputCallback on_output, UniqueFd fd, std::size_t cap = kReaderKeepCap);
    OutputReader(OutputReader&&) noexcept = default;
    OutputReader& operator=(OutputReader&&) noexcept = default;
    ~OutputReader();

    // After this, a pipe that stays quiet for `grace` more is given up.
    void give_up_after(std::chrono::milliseconds grace);
    // ("", false) when no reader was started; the INTERNAL error when the body failed.
    Result<ReaderOutput> join();

private:
    struct State;
    std::shared_ptr<State> state_;
    std::thread thread_;
};

Result<ReaderOutput> join_output_reader(OutputReader& reader);

}  // namespace vek::shell
