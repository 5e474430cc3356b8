#include "platform/root_name.h"

namespace platform {
namespace {

// From `start`, the end of a name: the next separator, or just past the next
// colon.
std::size_t FindNameEnd(const std::wstring& path, std::size_t start) {
  for (std::size_t i = start; i < path.size(); ++i) {
    if (IsPathSeparator(path[i])) return i;
    if (path[i] == L':') return i + 1;
  }
  return path.size();
}

}  // namespace

std::wstring GetRootName(const std::wstring& path) {
  if (path.empty()) return std::wstring();
  const bool network = path.size() >= 2 && IsPathSeparator(path[0]) && IsPathSeparator(path[1]) &&
                       (path.size() == 2 || !IsPathSeparator(path[2]));
  if (network) return path.substr(0, FindNameEnd(path, 2));
  if (IsPathSeparator(path[0])) return std::wstring();
  const std::size_t end = FindNameEnd(path, 0);
  return end > 0 && path[end - 1] == L':' ? path.substr(0, end) : std::wstring();
}

}  // namespace platform
