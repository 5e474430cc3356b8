// The file APIs' narrow/wide conversions, in the code page the path library
// would choose.
#include <climits>
#include <string>

#include "platform/windows/system.h"

namespace platform {
namespace {

UINT FileApiCodePage() { return ::AreFileApisANSI() ? CP_ACP : CP_OEMCP; }

// A conversion's second call writes what its first one measured; 0 is a
// failure with its last-error code.
ErrorCode WrittenAsMeasured(int written, int measured) {
  if (written == 0) return ::GetLastError();
  return written == measured ? 0 : ERROR_INVALID_PARAMETER;
}

}  // namespace

// Flags 0: characters without an equivalent become the code page's default
// character instead of failing the conversion.
ErrorCode ConvertToWideText(const std::string& narrow, std::wstring* wide) {
  wide->clear();
  // The API rejects an empty input; its conversion is empty.
  if (narrow.empty()) return 0;
  if (narrow.size() > INT_MAX) return ERROR_INVALID_PARAMETER;
  const UINT codePage = FileApiCodePage();
  const int narrowLength = static_cast<int>(narrow.size());
  const int length = ::MultiByteToWideChar(codePage, 0, narrow.data(), narrowLength, nullptr, 0);
  if (length == 0) return ::GetLastError();
  wide->resize(static_cast<std::size_t>(length));
  return WrittenAsMeasured(
      ::MultiByteToWideChar(codePage, 0, narrow.data(), narrowLength, &(*wide)[0], length), length);
}

ErrorCode ConvertToNarrowText(const std::wstring& wide, std::string* narrow) {
  narrow->clear();
  if (wide.empty()) return 0;
  if (wide.size() > INT_MAX) return ERROR_INVALID_PARAMETER;
  const UINT codePage = FileApiCodePage();
  const int wideLength = static_cast<int>(wide.size());
  const int length =
      ::WideCharToMultiByte(codePage, 0, wide.data(), wideLength, nullptr, 0, nullptr, nullptr);
  if (length == 0) return ::GetLastError();
  narrow->resize(static_cast<std::size_t>(length));
  return WrittenAsMeasured(::WideCharToMultiByte(codePage, 0, wide.data(), wideLength,
                                                 &(*narrow)[0], length, nullptr, nullptr),
                           length);
}

}  // namespace platform
