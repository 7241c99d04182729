// The vek-agent executable.
#include "app/run.h"

int main(int argc, char** argv) { return vek::app::run(argc, argv); }
