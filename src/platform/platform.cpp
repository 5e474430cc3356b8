#include "platform/platform.h"

namespace platform {
namespace {

Operations* installed = nullptr;

Operations& Current() { return installed != nullptr ? *installed : RealOperations(); }

}  // namespace

void InstallOperations(Operations* operations) { installed = operations; }

HANDLE CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode,
                   LPSECURITY_ATTRIBUTES security, DWORD creationDisposition,
                   DWORD flagsAndAttributes, HANDLE templateFile) {
  return Current().CreateFileA(fileName, desiredAccess, shareMode, security, creationDisposition,
                               flagsAndAttributes, templateFile);
}

BOOL DeviceIoControl(HANDLE device, DWORD ioControlCode, LPVOID inBuffer, DWORD inBufferSize,
                     LPVOID outBuffer, DWORD outBufferSize, LPDWORD bytesReturned,
                     LPOVERLAPPED overlapped) {
  return Current().DeviceIoControl(device, ioControlCode, inBuffer, inBufferSize, outBuffer,
                                   outBufferSize, bytesReturned, overlapped);
}

BOOL CloseHandle(HANDLE object) { return Current().CloseHandle(object); }

DWORD GetLastError() { return Current().GetLastError(); }

void GetSystemInfo(LPSYSTEM_INFO systemInfo) { Current().GetSystemInfo(systemInfo); }

BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distanceToMove, PLARGE_INTEGER newFilePointer,
                      DWORD moveMethod) {
  return Current().SetFilePointerEx(file, distanceToMove, newFilePointer, moveMethod);
}

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD numberOfBytesToRead, LPDWORD numberOfBytesRead,
              LPOVERLAPPED overlapped) {
  return Current().ReadFile(file, buffer, numberOfBytesToRead, numberOfBytesRead, overlapped);
}

DWORD GetCurrentDirectoryW(DWORD bufferLength, LPWSTR buffer) {
  return Current().GetCurrentDirectoryW(bufferLength, buffer);
}

BOOL ConvertToWide(const std::string& narrow, std::wstring* wide) {
  return Current().ConvertToWide(narrow, wide);
}

BOOL ConvertToNarrow(const std::wstring& wide, std::string* narrow) {
  return Current().ConvertToNarrow(wide, narrow);
}

int printf(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  const int written = Current().vprintf(format, args);
  va_end(args);
  return written;
}

std::int32_t clock() { return Current().clock(); }

int _kbhit() { return Current()._kbhit(); }

int _getch() { return Current()._getch(); }

void* _aligned_malloc(std::size_t size, std::size_t alignment) {
  return Current()._aligned_malloc(size, alignment);
}

void _aligned_free(void* memory) { Current()._aligned_free(memory); }

RunSignal TakeRunSignal() { return Current().TakeRunSignal(); }

std::int64_t ReadFineClock() { return Current().ReadFineClock(); }

BOOL DescribeVolume(HANDLE device, VolumeDescription* description) {
  return Current().DescribeVolume(device, description);
}

BOOL ReadIoCounters(HANDLE device, IoCounters* counters) {
  return Current().ReadIoCounters(device, counters);
}

void WriteErrorLine(const std::string& line) { Current().WriteErrorLine(line); }

BOOL QualifyPath(const std::string& path, std::string* qualified) {
  return Current().QualifyPath(path, qualified);
}

std::string NameDevice(const std::string& devicePath) { return Current().NameDevice(devicePath); }

std::string DescribeErrorCode(DWORD code) { return Current().DescribeErrorCode(code); }

std::string ReadMachineName() { return Current().ReadMachineName(); }

std::string ReadLocalTime() { return Current().ReadLocalTime(); }

BOOL OpenReadQueue(HANDLE device, std::uint32_t depth, void* buffer, std::uint32_t blockBytes,
                   ReadQueue** queue) {
  return Current().OpenReadQueue(device, depth, buffer, blockBytes, queue);
}

BOOL SubmitReads(ReadQueue* queue, const QueuedRead* reads, std::uint32_t count,
                 Submission when) {
  return Current().SubmitReads(queue, reads, count, when);
}

int TakeCompletedReads(ReadQueue* queue, CompletedRead* completed, std::uint32_t capacity,
                       std::uint32_t minimum) {
  return Current().TakeCompletedReads(queue, completed, capacity, minimum);
}

void CloseReadQueue(ReadQueue* queue) { Current().CloseReadQueue(queue); }

}  // namespace platform
