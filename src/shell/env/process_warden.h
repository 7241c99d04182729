// The warden: a small process of its own that the application starts at launch and that ends
// whatever the application's children left running once the application has died, however it
// died (kill -9 included, which the application itself cannot answer). It holds the reading end
// of a pipe whose writing end only the application holds; the end of the pipe is its signal.
#pragma once

#include <string>
#include <sys/types.h>

#include "core/files.h"
#include "core/result.h"

namespace vek::shell {

// The descriptor the warden program reads its pipe from.
inline constexpr int kWardenPipeFd = 3;
// The warden program's file name, beside the application's executable.
inline constexpr const char* kWardenProgramName = "vek-process-warden";

// The application's side: the pipe's writing end, held until the application ends.
class ProcessWarden {
public:
    ProcessWarden(UniqueFd pipe, pid_t pid) : pipe_(std::move(pipe)), pid_(pid) {}
    ProcessWarden(ProcessWarden&&) noexcept = default;
    ProcessWarden& operator=(ProcessWarden&&) noexcept = default;
    pid_t pid() const { return pid_; }
    // Lets the warden go to work now, as the application's end would.
    void release() { pipe_.reset(); }

private:
    UniqueFd pipe_;
    pid_t pid_ = 0;
};

// Starts `program` as the warden of this process's instance (process_instance) in a session
// of its own, so that signals to the application's group or terminal do not reach it.
Result<ProcessWarden> start_process_warden(const std::string& program);

// The warden program beside the running executable.
std::string process_warden_path();

// Starts the warden beside the executable and keeps it for the rest of the process's life; a
// warden that cannot start is reported on stderr and the application goes on without it.
void keep_process_warden();

// The warden's side, the whole of its program: reads the instance from `fd`, waits for the
// pipe's end, ends every process marked with that instance, and returns the exit status.
int run_process_warden(int fd);

}  // namespace vek::shell
