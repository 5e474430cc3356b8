// The two ways of writing a run, behind report.h's dispatch.
#pragma once

#include "report/report.h"

bool WriteTextStart(const RunStart& start);
// `verbose`: with what else was measured beside the rate.
bool WriteTextInterval(const IntervalRecord& interval, bool verbose);
bool WriteTextSummary(const RunSummary& summary, bool verbose);
bool WriteTextLine(const std::string& line);

bool WriteTextProfiles(const std::vector<PointFigures>& profiles);
bool WriteTextComparison(const std::vector<PointComparison>& comparisons);

bool WriteJsonStart(const RunStart& start);
// Tagged with its profile where `profile` is not null.
bool WriteJsonInterval(const IntervalRecord& interval, const ProfileTag* profile = nullptr);
bool WriteJsonProfiles(const std::vector<PointFigures>& profiles);
bool WriteJsonComparison(const std::string& file, const std::vector<PointComparison>& comparisons);
bool WriteJsonSummary(const RunSummary& summary);
// "failure" or "note".
bool WriteJsonStep(const char* event, const StepFailure& failure);

// ", started 2026-12-14T03:05:09+00:00 on host", for what is known of it.
std::string FormatWhenAndWhere(const RunStart& start);
// A failure's explanation: the words it carries, else the system's for its
// code; empty where there are none.
std::string WordsOf(const StepFailure& failure);
// What -v adds after a failure line, on standard error: "randread:
// /dev/sdz: No such file or directory"; empty where there are no words.
std::string ExplainFailure(const StepFailure& failure, const std::string& words);
// The failure object: the step's fields, its words and its device.
bool WriteJsonFailure(const StepFailure& failure, const std::string& words);
