// The run sequence: the stages of one run in their order, and its exit status.
#pragma once

#include "platform/system.h"

// The whole run: read the command line, resolve the target, probe it, open
// it, measure until a key, the time limit or a signal. Returns 0 after a
// measurement ended so (or after --help or --version), 2 for a bad command
// line (nothing opened, one line on standard error), -1 after a failure,
// whose line has been printed. Every operation of the system goes through
// `system`.
int RunBenchmark(int argc, char** argv, platform::System& system);
