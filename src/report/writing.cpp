#include "report/writing.h"

#include <string>

#include "platform/platform.h"
#include "record/json_fields.h"

bool CheckWrite(int written) {
  if (written >= 0) return true;
  platform::WriteErrorLine("printf() failed: " +
                           std::to_string(static_cast<unsigned>(platform::GetLastError())));
  return false;
}

const char* DescribeEnding(RunEnding ending) {
  switch (ending) {
    case RunEnding::Time:
      return json_ending::kTime;
    case RunEnding::Signal:
      return json_ending::kSignal;
    case RunEnding::Key:
      break;
  }
  return json_ending::kKey;
}
