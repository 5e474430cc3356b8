#include "report/json_numbers.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>

using nlohmann::ordered_json;

void AppendJsonNumber(double value, std::string* out) {
  if (!std::isfinite(value)) {
    *out += "null";
    return;
  }
  char text[40];
  const char* end =
      std::to_chars(text, text + sizeof text, value, std::chars_format::scientific).ptr;
  std::string_view scientific(text, static_cast<std::size_t>(end - text));
  if (scientific.front() == '-') {
    *out += '-';
    scientific.remove_prefix(1);
  }
  const std::size_t e = scientific.find('e');
  // The shortest digits, and where the decimal point goes after the first.
  std::string digits(scientific.substr(0, e));
  if (digits.size() > 1) digits.erase(1, 1);
  int exponent = 0;
  const char* power = scientific.data() + e + 1;
  if (*power == '+') ++power;  // from_chars takes no plus sign
  std::from_chars(power, scientific.data() + scientific.size(), exponent);
  const int k = static_cast<int>(digits.size());
  const int n = exponent + 1;
  // nlohmann/json's layout: plain from 1e-4 up to below 1e15.
  if (k <= n && n <= 15) {
    *out += digits;
    out->append(static_cast<std::size_t>(n - k), '0');
    *out += ".0";
  } else if (0 < n && n <= 15) {
    out->append(digits, 0, static_cast<std::size_t>(n));
    *out += '.';
    out->append(digits, static_cast<std::size_t>(n));
  } else if (-4 < n && n <= 0) {
    *out += "0.";
    out->append(static_cast<std::size_t>(-n), '0');
    *out += digits;
  } else {
    *out += digits[0];
    if (k > 1) {
      *out += '.';
      out->append(digits, 1);
    }
    char written[16];
    std::snprintf(written, sizeof written, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
    *out += written;
  }
}

// nlohmann/json writes a double with Grisu2, whose digits are not always
// the fewest: a figure rounded to six decimals could come out with sixteen.
// Everything but the doubles is its own writing.
void AppendJson(const ordered_json& value, std::string* out) {
  // The device path comes from outside: bytes that are no UTF-8 are
  // replaced rather than ending the run.
  const auto dump = [](const ordered_json& plain) {
    return plain.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
  };
  switch (value.type()) {
    case ordered_json::value_t::object: {
      *out += '{';
      bool first = true;
      for (const auto& item : value.items()) {
        if (!first) *out += ',';
        first = false;
        *out += dump(ordered_json(item.key()));
        *out += ':';
        AppendJson(item.value(), out);
      }
      *out += '}';
      return;
    }
    case ordered_json::value_t::array: {
      *out += '[';
      bool first = true;
      for (const ordered_json& item : value) {
        if (!first) *out += ',';
        first = false;
        AppendJson(item, out);
      }
      *out += ']';
      return;
    }
    case ordered_json::value_t::number_float:
      AppendJsonNumber(value.get<double>(), out);
      return;
    default:
      *out += dump(value);
  }
}
