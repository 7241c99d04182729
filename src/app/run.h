// The program's entry after the runtime's start-up: prepares the process, assembles the
// command surface and runs the window host.
#pragma once

namespace vek::app {

int run(int argc, char** argv);

}  // namespace vek::app
