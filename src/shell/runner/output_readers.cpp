#include "shell/runner/output_readers.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <optional>
#include <poll.h>
#include <unistd.h>

#include "core/native_error.h"
#include "core/text.h"

namespace vek::shell {
namespace {

constexpr int kPollStepMs = 100;
constexpr std::size_t kMaxCharBytes = 4;
constexpr int kPipeBufferBytes = 1048576;
// Past this much output the kept text gets its whole cap at once: the address space is only
// backed as it fills, and a growing stream is never copied into a bigger buffer again.
constexpr std::size_t kReserveWholeCapAfter = 262144;

// Reads go first and the pipe is polled only when it is empty, and a larger pipe buffer lets
// a fast writer run ahead: far fewer system calls and wake-ups per megabyte. Both are best
// effort; the read end is this reader's alone.
void prepare_read_end(int fd) {
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) (void)fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    (void)fcntl(fd, F_SETPIPE_SZ, kPipeBufferBytes);
}

// Whole cap up front, backed by huge pages where the system offers them: a 64 MiB stream
// then costs a few dozen page faults instead of sixteen thousand.
void reserve_whole_cap(std::string& text, std::size_t cap) {
    constexpr std::uintptr_t kHugePage = 2097152;
    text.reserve(cap);
    auto begin = (reinterpret_cast<std::uintptr_t>(text.data()) + kHugePage - 1) & ~(kHugePage - 1);
    auto end = (reinterpret_cast<std::uintptr_t>(text.data()) + text.capacity()) & ~(kHugePage - 1);
    if (end > begin) (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

std::int64_t steady_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Length of the longest prefix that is valid UTF-8.
std::size_t valid_prefix_length(std::string_view s) {
    constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
    std::size_t i = 0;
    while (i < s.size()) {
        // Plain ASCII dominates command output: skip it a word at a time.
        std::uint64_t word = 0;
        while (i + sizeof word <= s.size()) {
            std::memcpy(&word, s.data() + i, sizeof word);
            if (word & kHighBits) break;
            i += sizeof word;
        }
        if (i == s.size()) break;
        auto c = static_cast<unsigned char>(s[i]);
        std::size_t n = c < 0x80 ? 1 : (c >= 0xC2 && c <= 0xDF) ? 2 : (c >= 0xE0 && c <= 0xEF) ? 3
                                                                 : (c >= 0xF0 && c <= 0xF4) ? 4 : 0;
        if (n == 0 || i + n > s.size()) return i;
        auto b1 = static_cast<unsigned char>(s[i + 1 < s.size() ? i + 1 : i]);
        if (n >= 2) {
            unsigned char lo = 0x80, hi = 0xBF;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
            if (b1 < lo || b1 > hi) return i;
            for (std::size_t k = 2; k < n; ++k) {
                auto b = static_cast<unsigned char>(s[i + k]);
                if (b < 0x80 || b > 0xBF) return i;
            }
        }
        i += n;
    }
    return i;
}

std::size_t passable_length(std::string_view pending, std::size_t valid) {
    if (valid == pending.size()) return valid;
    return pending.size() - valid < kMaxCharBytes ? valid : pending.size();
}

}  // namespace

bool wait_readable(int fd, const ReaderControl& control) {
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        int r = poll(&p, 1, kPollStepMs);
        if (r > 0) return true;
        if (r < 0 && errno != EINTR) return true;  // let read report the failure
        auto deadline = control.give_up_at_ns.load();
        if (r == 0 && deadline != 0 && steady_ns() >= deadline) return false;
    }
}


void give_up_after(ReaderControl& control, std::chrono::milliseconds grace) {
    control.give_up_at_ns = steady_ns() + std::chrono::duration_cast<std::chrono::nanoseconds>(grace).count();
}

std::size_t passable_utf8_length(std::string_view pending) { return passable_length(pending, valid_prefix_length(pending)); }

ReaderOutput read_child_stream(std::string_view stream, const OutputCallback& on_output, UniqueFd fd,
                               const ReaderControl& control, std::size_t cap) {
    ReaderOutput out;
    std::string pending;  // the start of a character the last read cut
    bool all_valid = true;  // every byte passed on so far was UTF-8 already
    char buf[kReaderReadSize];
    bool has_callback = on_output && *on_output;
    // Passes on the first n bytes of data, of which the first `valid` are known to be UTF-8.
    auto pass_on = [&](std::string_view data, std::size_t n, std::size_t valid) {
        if (n == 0) return;
        if (n > valid) all_valid = false;
        if (!has_callback) return;
        auto head = data.substr(0, n);
        if (n <= valid) (*on_output)(stream, head);
        else (*on_output)(stream, utf8_lossy(head));
    };
    if (fd.valid()) prepare_read_end(fd.get());
    while (fd.valid()) {
        ssize_t n = read(fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!wait_readable(fd.get(), control)) break;
            continue;
        }
        if (n <= 0) break;
        auto got = static_cast<std::size_t>(n);
        std::size_t room = out.text.size() < cap ? cap - out.text.size() : 0;
        if (out.text.size() >= kReserveWholeCapAfter && out.text.capacity() < cap) reserve_whole_cap(out.text, cap);
        out.text.append(buf, std::min(room, got));
        if (got > room) out.truncated = true;
        // Straight from the read buffer unless a cut character waits to be completed.
        std::string_view data(buf, got);
        if (!pending.empty()) data = pending.append(buf, got);
        auto valid = valid_prefix_length(data);
        auto passed = passable_length(data, valid);
        pass_on(data, passed, valid);
        pending = std::string(data.substr(passed));
    }
    pass_on(pending, pending.size(), valid_prefix_length(pending));
    // The kept bytes are the stream's start: when all of it was valid and nothing was cut at
    // the cap, the 64 MiB need no second look.
    if (!(all_valid && !out.truncated) && !is_valid_utf8(out.text)) out.text = utf8_lossy(out.text);
    return out;
}

struct OutputReader::State {
    ReaderControl control;
    std::optional<ReaderOutput> output;  // absent: the body failed
};

OutputReader::OutputReader(std::string stream, OutputCallback on_output, UniqueFd fd, std::size_t cap)
    : state_(std::make_shared<State>()) {
    thread_ = std::thread([state = state_, stream = std::move(stream), cb = std::move(on_output),
                           fd = std::move(fd), cap]() mutable {
        try {
            state->output = read_child_stream(stream, cb, std::move(fd), state->control, cap);
        } catch (...) {
            state->output.reset();
        }
    });
}

OutputReader::~OutputReader() {
    if (thread_.joinable()) thread_.detach();
}

void OutputReader::give_up_after(std::chrono::milliseconds grace) {
    if (state_) shell::give_up_after(state_->control, grace);
}

Result<ReaderOutput> OutputReader::join() {
    if (!state_) return ReaderOutput{};
    if (thread_.joinable()) thread_.join();
    auto state = std::move(state_);
    if (!state->output) return internal_error(std::string(kReaderFailed));
    return std::move(*state->output);
}

Result<ReaderOutput> join_output_reader(OutputReader& reader) { return reader.join(); }

}  // namespace vek::shell
