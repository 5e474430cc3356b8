// The file APIs' narrow/wide conversions, in the code page the path library
// would choose.
#include <climits>

#include "platform/windows/operations.h"

namespace platform {
namespace {

UINT FileApiCodePage() { return ::AreFileApisANSI() ? CP_ACP : CP_OEMCP; }

}  // namespace

// Flags 0: characters without an equivalent become the code page's default
// character instead of failing the conversion.
BOOL WindowsOperations::ConvertToWide(const std::string& narrow, std::wstring* wide) {
  wide->clear();
  // The API rejects an empty input; its conversion is empty.
  if (narrow.empty()) return TRUE;
  if (narrow.size() > INT_MAX) return Fail(ERROR_INVALID_PARAMETER);
  const UINT codePage = FileApiCodePage();
  const int narrowLength = static_cast<int>(narrow.size());
  const int length = ::MultiByteToWideChar(codePage, 0, narrow.data(), narrowLength, nullptr, 0);
  if (length == 0) return FALSE;
  wide->resize(static_cast<std::size_t>(length));
  return ::MultiByteToWideChar(codePage, 0, narrow.data(), narrowLength, &(*wide)[0], length) ==
         length;
}

BOOL WindowsOperations::ConvertToNarrow(const std::wstring& wide, std::string* narrow) {
  narrow->clear();
  if (wide.empty()) return TRUE;
  if (wide.size() > INT_MAX) return Fail(ERROR_INVALID_PARAMETER);
  const UINT codePage = FileApiCodePage();
  const int wideLength = static_cast<int>(wide.size());
  const int length =
      ::WideCharToMultiByte(codePage, 0, wide.data(), wideLength, nullptr, 0, nullptr, nullptr);
  if (length == 0) return FALSE;
  narrow->resize(static_cast<std::size_t>(length));
  return ::WideCharToMultiByte(codePage, 0, wide.data(), wideLength, &(*narrow)[0], length,
                               nullptr, nullptr) == length;
}

}  // namespace platform
