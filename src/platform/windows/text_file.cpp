// A file of text opened to be read through (a saved run to compare with).
#include <cstdio>
#include <io.h>
#include <string>

#include "platform/windows/system.h"

namespace platform {

std::FILE* WindowsSystem::OpenTextFile(const std::string& path, ErrorCode* error) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    *error = ::GetLastError();
    return nullptr;
  }
  // A character device (CON, NUL, COM1) waits for input or never ends; a
  // file on a disk and a pipe are read through.
  const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(file)));
  if (::GetFileType(handle) == FILE_TYPE_CHAR) {
    std::fclose(file);
    *error = 0;
    return nullptr;
  }
  return file;
}

}  // namespace platform
