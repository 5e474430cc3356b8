// Until the report writes through the system it is handed, as the other
// stages do: the installed operations' output (printf, standard error, the
// status line, the words for a code) sent to a System, so that a run on the
// stand-in shows its whole output in the model; and a compared run's file
// opened by the real operations, as the model asks the real body for it.
// Everything else aborts: no stage reaches it. Goes with the installed
// operations.
#pragma once
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "platform/platform.h"
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
namespace platform {
class OutputBridge final : public platform::Operations {
 public:
  explicit OutputBridge(platform::System& s) : s_(s) { platform::InstallOperations(this); }
  ~OutputBridge() override { platform::InstallOperations(nullptr); }
  int vprintf(const char* format, std::va_list args) override {
    std::va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text(static_cast<std::size_t>(length), '\0');
    std::vsnprintf(&text[0], text.size() + 1, format, args);
    error_ = s_.WriteOutput(text);
    return error_ == 0 ? length : -1;
  }
  void WriteErrorLine(const std::string& line) override { s_.WriteErrorLine(line); }
  void ShowProgress(const std::string& text) override { s_.ShowProgress(text); }
  std::string DescribeErrorCode(DWORD code) override { return s_.DescribeErrorCode(code); }
  DWORD GetLastError() override { return error_; }
  HANDLE CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode,
                     LPSECURITY_ATTRIBUTES security, DWORD creationDisposition,
                     DWORD flagsAndAttributes, HANDLE templateFile) override {
    std::abort();
  }
  BOOL DeviceIoControl(HANDLE device, DWORD ioControlCode, LPVOID inBuffer, DWORD inBufferSize,
                       LPVOID outBuffer, DWORD outBufferSize, LPDWORD bytesReturned,
                       LPOVERLAPPED overlapped) override {
    std::abort();
  }
  BOOL CloseHandle(HANDLE object) override { std::abort(); }
  void GetSystemInfo(LPSYSTEM_INFO systemInfo) override { std::abort(); }
  BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distanceToMove, PLARGE_INTEGER newFilePointer,
                        DWORD moveMethod) override {
    std::abort();
  }
  BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD numberOfBytesToRead, LPDWORD numberOfBytesRead,
                LPOVERLAPPED overlapped) override {
    std::abort();
  }
  DWORD GetCurrentDirectoryW(DWORD bufferLength, LPWSTR buffer) override { std::abort(); }
  BOOL ConvertToWide(const std::string& narrow, std::wstring* wide) override { std::abort(); }
  BOOL ConvertToNarrow(const std::wstring& wide, std::string* narrow) override { std::abort(); }
  std::int32_t clock() override { std::abort(); }
  int _kbhit() override { std::abort(); }
  int _getch() override { std::abort(); }
  void* _aligned_malloc(std::size_t size, std::size_t alignment) override { std::abort(); }
  void _aligned_free(void* memory) override { std::abort(); }
  RunSignal TakeRunSignal() override { std::abort(); }
  void WaitMilliseconds(std::uint32_t milliseconds) override { std::abort(); }
  BOOL ListAvailableProcessors(std::vector<int>* processors) override { std::abort(); }
  BOOL PinThreadToProcessor(int processor) override { std::abort(); }
  std::int64_t ReadFineClock() override { std::abort(); }
  BOOL DescribeVolume(HANDLE device, VolumeDescription* description) override { std::abort(); }
  BOOL ReadIoCounters(HANDLE device, IoCounters* counters) override { std::abort(); }
  BOOL QualifyPath(const std::string& path, std::string* qualified) override { std::abort(); }
  std::string NameDevice(const std::string& devicePath) override { std::abort(); }
  std::string ReadMachineName() override { std::abort(); }
  std::string ReadLocalTime() override { std::abort(); }
  // The model opens a compared run through the real body, which reaches
  // the installed operations: the real ones open it.
  std::FILE* OpenTextFile(const std::string& path, DWORD* error) override {
    return platform::RealOperations().OpenTextFile(path, error);
  }
  BOOL OpenThreadClock(ThreadClock** clock) override { std::abort(); }
  BOOL ReadThreadClock(ThreadClock* clock, ThreadTimes* times) override { std::abort(); }
  void CloseThreadClock(ThreadClock* clock) override { std::abort(); }
  BOOL OpenReadQueue(HANDLE device, std::uint32_t depth, void* buffer, std::uint32_t blockBytes,
                     SlotQueue** queue) override {
    std::abort();
  }
  BOOL SubmitReads(SlotQueue* queue, const QueuedRead* reads, std::uint32_t count,
                   Submission when) override {
    std::abort();
  }
  int TakeCompletedReads(SlotQueue* queue, CompletedRead* completed, std::uint32_t capacity,
                         std::uint32_t minimum, std::uint32_t waitMilliseconds) override {
    std::abort();
  }
  void CloseReadQueue(SlotQueue* queue) override { std::abort(); }
  std::uint32_t CancelReadQueue(SlotQueue* queue, std::uint32_t waitMilliseconds) override {
    std::abort();
  }
  BOOL DescribeReadQueue(SlotQueue* queue, ReadQueueSetup* setup) override { std::abort(); }
  void FailWithInvalidArgument() override { std::abort(); }

 private:
  platform::System& s_;
  DWORD error_ = 0;
};
}  // namespace platform
using platform::OutputBridge;
#pragma GCC diagnostic pop
