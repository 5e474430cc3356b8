// The run sequence: the stages of one run in their order, and its exit status.
#pragma once

// The whole run: resolve the target, probe it, open it, measure until a key.
// Returns 0 after a measurement ended by a key, -1 after a failure, whose
// line has been printed.
int RunBenchmark(int argc, char** argv);
