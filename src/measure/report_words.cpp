// What a run says in words beyond its figures: a failure's explanation, when
// and where the run started, and text from outside made safe to show.
#include <cstdio>
#include <string>

#include "measure/report_formats.h"
#include "platform/platform.h"

namespace {

// The length of the well-formed UTF-8 sequence at text[i], or 0.
std::size_t Utf8SequenceAt(const std::string& text, std::size_t i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xbf;  // the bounds of the second byte
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    if (lead == 0xe0) low = 0xa0;
    if (lead == 0xed) high = 0x9f;  // no UTF-16 surrogates
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    if (lead == 0xf0) low = 0x90;
    if (lead == 0xf4) high = 0x8f;
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    const auto byte = static_cast<unsigned char>(text[i + k]);
    if (byte < (k == 1 ? low : 0x80) || byte > (k == 1 ? high : 0xbf)) return 0;
  }
  return length;
}

}  // namespace

std::string EscapeForTerminal(const std::string& text) {
  std::string shown;
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x20 && byte < 0x7f) {
      shown += text[i++];
      continue;
    }
    const std::size_t sequence = byte >= 0x80 ? Utf8SequenceAt(text, i) : 0;
    if (sequence != 0) {
      shown.append(text, i, sequence);
      i += sequence;
      continue;
    }
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
    shown += escaped;
    ++i;
  }
  return shown;
}

std::string FormatWhenAndWhere(const RunStart& start) {
  std::string text;
  if (!start.time.empty()) text += ", started " + EscapeForTerminal(start.time);
  if (!start.host.empty()) {
    text += (start.time.empty() ? ", started on " : " on ") + EscapeForTerminal(start.host);
  }
  return text;
}

std::string WordsOf(const StepFailure& failure) {
  if (!failure.explanation.empty() || !failure.hasCode) return failure.explanation;
  return platform::DescribeErrorCode(failure.code);
}

std::string ExplainFailure(const StepFailure& failure, const std::string& words) {
  if (words.empty()) return std::string();
  const std::string& subject = !failure.device.empty() ? failure.device : failure.path;
  if (subject.empty()) return "randread: " + words;
  return "randread: " + EscapeForTerminal(subject) + ": " + words;
}
