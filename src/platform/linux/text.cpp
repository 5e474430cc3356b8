// Narrow/wide conversions: none on Linux, the bytes are kept as they are.
#include "platform/linux/operations.h"

namespace platform {

BOOL LinuxOperations::ConvertToWide(const std::string& narrow, std::wstring* wide) {
  wide->assign(narrow.size(), L'\0');
  for (std::size_t i = 0; i < narrow.size(); ++i) {
    (*wide)[i] = static_cast<wchar_t>(static_cast<unsigned char>(narrow[i]));
  }
  return TRUE;
}

BOOL LinuxOperations::ConvertToNarrow(const std::wstring& wide, std::string* narrow) {
  narrow->assign(wide.size(), '\0');
  for (std::size_t i = 0; i < wide.size(); ++i) {
    const auto code = static_cast<unsigned long>(wide[i]);
    (*narrow)[i] = code <= 0xff ? static_cast<char>(code) : '?';
  }
  return TRUE;
}

}  // namespace platform
