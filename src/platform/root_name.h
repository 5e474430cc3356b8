// The root-name rule by which Windows users name a volume: the first element
// of a path when it is a drive ("C:") or a network name ("\\server"). Portable,
// so that the stand-in platform resolves names by the same rule as Windows.
#pragma once

#include <string>

namespace platform {

// The root name of `path`, else empty. Separators are '/' and '\'; ':' ends
// a name.
std::wstring GetRootName(const std::wstring& path);

inline bool IsPathSeparator(wchar_t c) { return c == L'/' || c == L'\\'; }

}  // namespace platform
