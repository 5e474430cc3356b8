/*
 * Runs the benchmark on the real system and returns its exit status.
 */
#include "app/run.h"

int main(int argc, char** argv) { return RunBenchmark(argc, argv, platform::RealSystem()); }
