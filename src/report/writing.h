// What both formats and the app use to write: below the report's dispatch,
// so that no call runs back up to it.
#pragma once

#include "report/report.h"

// Checks a platform::printf result: false, having said so on standard
// error, when the write failed.
bool CheckWrite(int written);

const char* DescribeEnding(RunEnding ending);
