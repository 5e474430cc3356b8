// The Windows body: every operation passed straight through to the Win32 API
// and the C runtime.
#include <conio.h>
#include <malloc.h>

#include <climits>
#include <cstdio>
#include <ctime>

#include "platform/platform.h"

namespace platform {
namespace {

// The code page the file APIs use for narrow names, as the path library's
// Windows conversion chooses it.
UINT FileApiCodePage() { return ::AreFileApisANSI() ? CP_ACP : CP_OEMCP; }

class WindowsOperations final : public Operations {
 public:
  HANDLE CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode,
                     LPSECURITY_ATTRIBUTES security, DWORD creationDisposition,
                     DWORD flagsAndAttributes, HANDLE templateFile) override {
    return ::CreateFileA(fileName, desiredAccess, shareMode, security, creationDisposition,
                         flagsAndAttributes, templateFile);
  }

  BOOL DeviceIoControl(HANDLE device, DWORD ioControlCode, LPVOID inBuffer, DWORD inBufferSize,
                       LPVOID outBuffer, DWORD outBufferSize, LPDWORD bytesReturned,
                       LPOVERLAPPED overlapped) override {
    return ::DeviceIoControl(device, ioControlCode, inBuffer, inBufferSize, outBuffer,
                             outBufferSize, bytesReturned, overlapped);
  }

  BOOL CloseHandle(HANDLE object) override { return ::CloseHandle(object); }

  DWORD GetLastError() override { return ::GetLastError(); }

  void GetSystemInfo(LPSYSTEM_INFO systemInfo) override { ::GetSystemInfo(systemInfo); }

  BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distanceToMove, PLARGE_INTEGER newFilePointer,
                        DWORD moveMethod) override {
    return ::SetFilePointerEx(file, distanceToMove, newFilePointer, moveMethod);
  }

  BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD numberOfBytesToRead, LPDWORD numberOfBytesRead,
                LPOVERLAPPED overlapped) override {
    return ::ReadFile(file, buffer, numberOfBytesToRead, numberOfBytesRead, overlapped);
  }

  DWORD GetCurrentDirectoryW(DWORD bufferLength, LPWSTR buffer) override {
    return ::GetCurrentDirectoryW(bufferLength, buffer);
  }

  // Flags 0: characters without an equivalent become the code page's default
  // character instead of failing the conversion.
  BOOL ConvertToWide(const std::string& narrow, std::wstring* wide) override {
    wide->clear();
    // The API rejects an empty input; its conversion is empty.
    if (narrow.empty()) return TRUE;
    if (narrow.size() > INT_MAX) return Fail(ERROR_INVALID_PARAMETER);
    const UINT codePage = FileApiCodePage();
    const int narrowLength = static_cast<int>(narrow.size());
    const int length =
        ::MultiByteToWideChar(codePage, 0, narrow.data(), narrowLength, nullptr, 0);
    if (length == 0) return FALSE;
    wide->resize(static_cast<std::size_t>(length));
    return ::MultiByteToWideChar(codePage, 0, narrow.data(), narrowLength, &(*wide)[0],
                                 length) == length;
  }

  BOOL ConvertToNarrow(const std::wstring& wide, std::string* narrow) override {
    narrow->clear();
    if (wide.empty()) return TRUE;
    if (wide.size() > INT_MAX) return Fail(ERROR_INVALID_PARAMETER);
    const UINT codePage = FileApiCodePage();
    const int wideLength = static_cast<int>(wide.size());
    const int length = ::WideCharToMultiByte(codePage, 0, wide.data(), wideLength, nullptr, 0,
                                             nullptr, nullptr);
    if (length == 0) return FALSE;
    narrow->resize(static_cast<std::size_t>(length));
    return ::WideCharToMultiByte(codePage, 0, wide.data(), wideLength, &(*narrow)[0], length,
                                 nullptr, nullptr) == length;
  }

  int vprintf(const char* format, std::va_list args) override {
    const int written = std::vprintf(format, args);
    // Every line reaches a pipe or a file at once, not when the CRT's
    // buffer fills.
    std::fflush(stdout);
    return written;
  }

  // The CRT's clock counts wall-clock milliseconds since the process
  // started, not processor time.
  static_assert(CLOCKS_PER_SEC == 1000, "the loop counts clock ticks as milliseconds");
  std::int32_t clock() override { return static_cast<std::int32_t>(std::clock()); }

  int _kbhit() override { return ::_kbhit(); }

  int _getch() override { return ::_getch(); }

  void* _aligned_malloc(std::size_t size, std::size_t alignment) override {
    return ::_aligned_malloc(size, alignment);
  }

  void _aligned_free(void* memory) override { ::_aligned_free(memory); }

 private:
  static BOOL Fail(DWORD error) {
    ::SetLastError(error);
    return FALSE;
  }
};

}  // namespace

Operations& RealOperations() {
  static WindowsOperations operations;
  return operations;
}

}  // namespace platform
