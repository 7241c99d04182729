// The thread that writes a payload to a child's standard input while its output is read,
// so that neither a large payload nor a chatty child can stall on a full pipe. A child that
// exits (or closes its input) without reading ends the writing quietly: the broken pipe is
// never a signal to the application.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "core/files.h"
#include "shell/runner/output_readers.h"

namespace vek::shell {

// The thread body: writes all of payload, retrying partial writes, then closes the pipe.
// Stops early on a write error, or once the pipe stayed full past the control's deadline.
void feed_child_stdin(std::string payload, UniqueFd fd, const ReaderControl& control);

// One running feeder thread; joined exactly once.
class StdinFeeder {
public:
    StdinFeeder() = default;
    StdinFeeder(std::string payload, UniqueFd fd);
    StdinFeeder(StdinFeeder&&) noexcept = default;
    StdinFeeder& operator=(StdinFeeder&&) noexcept = default;
    ~StdinFeeder();

    // After this, a pipe that stays full for `grace` more is given up.
    void give_up_after(std::chrono::milliseconds grace);
    void join();

private:
    std::shared_ptr<ReaderControl> control_;
    std::thread thread_;
};

}  // namespace vek::shell
