// The two ways of writing a run, behind report.h's dispatch.
#pragma once

#include "measure/report.h"

bool WriteTextStart(const RunStart& start);
// `verbose`: with what else was measured beside the rate.
bool WriteTextInterval(const IntervalRecord& interval, bool verbose);
bool WriteTextSummary(const RunSummary& summary, bool verbose);
bool WriteTextLine(const std::string& line);

bool WriteJsonStart(const RunStart& start);
bool WriteJsonInterval(const IntervalRecord& interval);
bool WriteJsonSummary(const RunSummary& summary);
// "failure" or "note".
bool WriteJsonStep(const char* event, const StepFailure& failure);
