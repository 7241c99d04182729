// The end of the application is the end of its children: every child tree is ended at a normal
// exit and before the application dies of SIGTERM, SIGINT or SIGHUP. For the executables (the
// application and vekctl); call once at start, before any child is started.
#pragma once

namespace vek::shell {

// Becomes the subreaper of its descendants, ends every child tree at exit (std::exit, a return
// from main) and on the three termination signals, after which the signal ends the process as
// it would have. Paths that leave through _exit call end_all_process_trees themselves.
void end_child_trees_with_application();

}  // namespace vek::shell
