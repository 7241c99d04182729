// vek-process-warden: started by the application at launch with a pipe on descriptor 3. Once
// the application has ended, however it ended, ends every process still carrying its
// instance's owner mark, then exits. Nothing else is read or touched.
#include <unistd.h>

#include "shell/env/process_warden.h"

int main() {
    // Only the pipe and the standard streams are kept.
    ::close_range(vek::shell::kWardenPipeFd + 1, ~0U, 0);
    return vek::shell::run_process_warden(vek::shell::kWardenPipeFd);
}
