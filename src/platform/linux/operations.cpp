// The operations' body where it reads as the system body does: each of these
// forwards to LinuxSystem (system.h), the last-error code from its result.
#include "platform/linux/operations.h"

#include <unistd.h>

#include <cstdio>

#include "platform/elapsed_milliseconds.h"
#include "platform/linux/current_volume.h"
#include "platform/linux/terminal.h"
#include "platform/linux/volume_description.h"

namespace platform {

DWORD lastError = 0;

namespace {
// At namespace scope, not a function's static: a call needs no guard check,
// and the measuring loop makes several per block.
LinuxOperations operations;
LinuxSystem body;

// The division drops the fraction, so readings at 1.9 ms and 2.0 ms become 1 and 2 and seem a
// whole millisecond apart.
std::uint64_t MonotonicMilliseconds() {
  return static_cast<std::uint64_t>(MonotonicNanoseconds() / 1000000);
}

// The clock counts from here, which is as close to the process's start as
// a library can get without asking /proc.
const std::uint64_t processStartMs = MonotonicMilliseconds();

// Turns the convention of the Linux functions, 0 for success, into that of the operations, TRUE
// for success, and records any other code through Fail.
BOOL FailOn(ErrorCode error) { return error == 0 ? TRUE : Fail(static_cast<int>(error)); }
}  // namespace

Operations& RealOperations() { return operations; }

BOOL DescribeBlockDevice(int fd, VolumeDescription* description) {
  return FailOn(static_cast<ErrorCode>(DescribeBlockDeviceAt(fd, description)));
}

BOOL ReadBlockDeviceCounters(int fd, int* statFd, IoCounters* counters) {
  return FailOn(static_cast<ErrorCode>(ReadBlockDeviceCountersAt(fd, statFd, counters)));
}

// With a missing or short buffer the result is the size needed, terminator included, and nothing
// is written; on success it is the length without the terminator. For /home on sda1 the text is
// "sda1:/home", 10 characters: a buffer of 10 returns 11, a buffer of 11 returns 10.
DWORD LinuxOperations::GetCurrentDirectoryW(DWORD bufferLength, LPWSTR buffer) {
  std::string directory;
  std::string device;
  if (const int error = FindCurrentDirectoryVolume(&directory, &device)) {
    return static_cast<DWORD>(Fail(error));
  }
  // Where no device holds the directory the path stays without a prefix, and the call still
  // succeeds.
  if (!device.empty()) directory = device + ":" + directory;
  const DWORD needed = static_cast<DWORD>(directory.size() + 1);
  if (buffer == nullptr || bufferLength < needed) return needed;
  for (std::size_t i = 0; i < directory.size(); ++i) {
    // Each byte becomes one wide character; UTF-8 is not decoded. The step through unsigned char
    // keeps bytes from 0x80 up from being sign-extended: 0xC3 stays 0xC3.
    buffer[i] = static_cast<wchar_t>(static_cast<unsigned char>(directory[i]));
  }
  buffer[directory.size()] = L'\0';
  return needed - 1;
}

// Only a path that starts with '/' gets a prefix: /data/x held by sda1 becomes sda1:/data/x.
// Anything else passes through as it is. Unlike GetCurrentDirectoryW, a path that no device holds
// is an error here, and *qualified is then left alone.
BOOL LinuxOperations::QualifyPath(const std::string& path, std::string* qualified) {
  if (path.empty() || path[0] != '/') {
    *qualified = path;
    return TRUE;
  }
  std::string name;
  if (const int error = FindVolumeHolding(path, &name)) return Fail(error);
  *qualified = name + ":" + path;
  return TRUE;
}

void LinuxOperations::GetSystemInfo(LPSYSTEM_INFO systemInfo) {
  *systemInfo = SYSTEM_INFO{};
  systemInfo->dwPageSize = static_cast<DWORD>(::sysconf(_SC_PAGESIZE));
}

void* LinuxOperations::_aligned_malloc(std::size_t size, std::size_t alignment) {
  return AllocateOnPages(size, alignment);
}
// Memory from _aligned_malloc has to come back here, not to plain free: FreeFromPages also returns
// the buffer's share of the huge-page rounding allowance.
void LinuxOperations::_aligned_free(void* memory) { FreeFromPages(memory); }

// Flushes on each call, so a failure to write is reported by the call that printed the text and
// not by a later one. Both kinds of failure return -1.
int LinuxOperations::vprintf(const char* format, std::va_list args) {
  const int written = std::vprintf(format, args);
  // A buffered write fails only at the flush.
  if (written < 0 || std::fflush(stdout) != 0) {
    Fail(errno);
    return -1;
  }
  return written;
}
void LinuxOperations::WriteErrorLine(const std::string& line) { body.WriteErrorLine(line); }
void LinuxOperations::ShowProgress(const std::string& text) { body.ShowProgress(text); }

std::int64_t LinuxOperations::ReadFineClock() { return MonotonicNanoseconds(); }
void LinuxOperations::WaitMilliseconds(std::uint32_t milliseconds) {
  body.WaitMilliseconds(milliseconds);
}
std::int32_t LinuxOperations::clock() {
  return MillisecondsSince(processStartMs, MonotonicMilliseconds());
}

int LinuxOperations::_kbhit() { return body.KeyWaiting() ? 1 : 0; }
// Gives the first byte of a key and swallows the rest, so a cursor key reads as 27. Without a
// terminal, or in the background, it returns 0 at once instead of waiting.
int LinuxOperations::_getch() { return TakeTerminalKey(); }
RunSignal LinuxOperations::TakeRunSignal() { return body.TakeRunSignal(); }

BOOL LinuxOperations::ListAvailableProcessors(std::vector<int>* processors) {
  return FailOn(body.ListAvailableProcessors(processors));
}
BOOL LinuxOperations::PinThreadToProcessor(int processor) {
  return FailOn(body.PinThreadToProcessor(processor));
}
BOOL LinuxOperations::OpenThreadClock(ThreadClock** clock) {
  return FailOn(body.OpenThreadClock(clock));
}
BOOL LinuxOperations::ReadThreadClock(ThreadClock* clock, ThreadTimes* times) {
  return FailOn(body.ReadThreadClock(clock, times));
}
void LinuxOperations::CloseThreadClock(ThreadClock* clock) { body.CloseThreadClock(clock); }

std::string LinuxOperations::DescribeErrorCode(DWORD code) {
  return body.DescribeErrorCode(code);
}
std::string LinuxOperations::ReadMachineName() { return body.ReadMachineName(); }
std::string LinuxOperations::ReadLocalTime() { return body.ReadLocalTime(); }
// The code goes to the caller through `error`, not through Fail. It is written on success too, so
// the pointer must not be null.
std::FILE* LinuxOperations::OpenTextFile(const std::string& path, DWORD* error) {
  ErrorCode code = 0;
  std::FILE* file = body.OpenTextFile(path, &code);
  *error = code;
  return file;
}

}  // namespace platform
