/*
 * Turns a printf result into a continue-or-stop answer and names how a run ended.
 */
#include "report/writing.h"

#include <string>

#include "platform/platform.h"

bool CheckWrite(int written) {
  if (written >= 0) return true;
  platform::WriteErrorLine("printf() failed: " +
                           std::to_string(static_cast<unsigned>(platform::GetLastError())));
  return false;
}

const char* DescribeEnding(RunEnding ending) {
  switch (ending) {
    case RunEnding::Time:
      return "time";
    case RunEnding::Signal:
      return "signal";
    // Leaves for the final return, which also covers any value outside the enumerators.
    case RunEnding::Key:
      break;
  }
  return "key";
}
