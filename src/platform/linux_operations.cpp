// The Linux body: the Win32 and CRT operations the program calls, over POSIX
// and the Linux block-device ioctls.
#include <fcntl.h>
#include <linux/fs.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/device_namespace.h"
#include "platform/platform.h"

namespace platform {
namespace {

struct OpenDevice {
  int fd;
  std::int64_t position;
};

OpenDevice* ToDevice(HANDLE handle) {
  return handle == nullptr || handle == INVALID_HANDLE_VALUE ? nullptr
                                                             : static_cast<OpenDevice*>(handle);
}

std::int64_t MonotonicNanoseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// The clock counts from here, which is as close to the process's start as
// a library can get without asking /proc.
const std::int64_t processStart = MonotonicNanoseconds();

DWORD lastError = 0;

void SetLastError(int error) { lastError = static_cast<DWORD>(error); }

BOOL Fail(int error) {
  SetLastError(error);
  return FALSE;
}

HANDLE FailOpen(int error) {
  SetLastError(error);
  return INVALID_HANDLE_VALUE;
}

constexpr std::size_t kSmallPage = 4096;
constexpr std::size_t kHugePage = 2 * 1024 * 1024;

// The console keyboard: the controlling terminal, in non-canonical mode
// without echo while the program runs.
struct Keyboard {
  bool opened = false;
  int fd = -1;
  bool modeChanged = false;
  termios saved{};
};
Keyboard keyboard;

// Set by SIGIO when the terminal has input, so that polling while no key
// has arrived costs no system call. Starts set: a key may already wait.
volatile std::sig_atomic_t inputSignalled = 1;
bool inputNotifies = false;

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};

void RestoreTerminal() {
  if (keyboard.modeChanged) {
    ::tcsetattr(keyboard.fd, TCSANOW, &keyboard.saved);
    keyboard.modeChanged = false;
  }
}

void RestoreTerminalAndDie(int signal) {
  // Only async-signal-safe calls here; the handler was reset on entry, so
  // raising the signal again ends the process as it would have.
  if (keyboard.modeChanged) ::tcsetattr(keyboard.fd, TCSANOW, &keyboard.saved);
  ::raise(signal);
}

void NoteInput(int) { inputSignalled = 1; }

void ListenForInput() {
  struct sigaction action {};
  action.sa_handler = NoteInput;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  if (::sigaction(SIGIO, &action, nullptr) != 0) return;
  const int flags = ::fcntl(keyboard.fd, F_GETFL);
  inputNotifies = flags >= 0 && ::fcntl(keyboard.fd, F_SETOWN, ::getpid()) == 0 &&
                  ::fcntl(keyboard.fd, F_SETFL, flags | O_ASYNC) == 0;
}

void OpenKeyboard() {
  keyboard.opened = true;
  keyboard.fd = ::open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (keyboard.fd < 0) return;
  if (::tcgetattr(keyboard.fd, &keyboard.saved) != 0) {
    ::close(keyboard.fd);
    keyboard.fd = -1;
    return;
  }
  struct sigaction action {};
  action.sa_handler = RestoreTerminalAndDie;
  action.sa_flags = static_cast<int>(SA_RESETHAND | SA_NODEFER);
  sigemptyset(&action.sa_mask);
  for (int signal : kEndingSignals) {
    // A signal the caller chose to ignore stays ignored.
    struct sigaction previous {};
    if (::sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
    ::sigaction(signal, &action, nullptr);
  }
  std::atexit(RestoreTerminal);

  termios raw = keyboard.saved;
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  // TCSANOW, not TCSAFLUSH: a key typed before the start must still count.
  keyboard.modeChanged = ::tcsetattr(keyboard.fd, TCSANOW, &raw) == 0;
  ListenForInput();
}

bool InputWaits(int timeoutMs) {
  pollfd request{keyboard.fd, POLLIN, 0};
  return ::poll(&request, 1, timeoutMs) > 0 && (request.revents & POLLIN) != 0;
}

unsigned char ReadByte() {
  unsigned char byte = 0;
  while (::read(keyboard.fd, &byte, 1) < 0 && errno == EINTR) {
  }
  return byte;
}

// The bytes after the first that belong to the same key: the rest of an
// escape sequence (cursor and function keys) or of a UTF-8 character.
void ConsumeRestOfKey(unsigned char first) {
  constexpr int kFollowMs = 20;
  if (first == 0x1b) {
    if (!InputWaits(kFollowMs)) return;
    const unsigned char second = ReadByte();
    if (second == 'O') {
      if (InputWaits(kFollowMs)) ReadByte();
    } else if (second == '[') {
      // Parameters and intermediates until a final byte in 0x40-0x7e.
      for (int i = 0; i < 32 && InputWaits(kFollowMs); ++i) {
        const unsigned char next = ReadByte();
        if (next >= 0x40 && next <= 0x7e) break;
      }
    }
    return;
  }
  int continuation = first >= 0xf0 ? 3 : first >= 0xe0 ? 2 : first >= 0xc0 ? 1 : 0;
  while (continuation-- > 0 && InputWaits(kFollowMs)) ReadByte();
}

// The node that holds st_dev, as a device name: from /sys/dev/block, or the
// mount's source under /dev (file systems whose st_dev is anonymous).
std::string BlockDeviceName(dev_t device) {
  const std::string sysLink = "/sys/dev/block/" + std::to_string(major(device)) + ":" +
                              std::to_string(minor(device));
  char target[4096];
  const ssize_t length = ::readlink(sysLink.c_str(), target, sizeof target - 1);
  if (length > 0) {
    target[length] = '\0';
    const char* slash = std::strrchr(target, '/');
    return slash != nullptr ? slash + 1 : target;
  }
  std::ifstream mountinfo("/proc/self/mountinfo");
  const std::string wanted = std::to_string(major(device)) + ":" + std::to_string(minor(device));
  std::string line;
  while (std::getline(mountinfo, line)) {
    std::istringstream fields(line);
    std::string id, parent, majorMinor;
    fields >> id >> parent >> majorMinor;
    if (majorMinor != wanted) continue;
    const std::string::size_type dash = line.find(" - ");
    if (dash == std::string::npos) continue;
    std::istringstream tail(line.substr(dash + 3));
    std::string type, source;
    tail >> type >> source;
    char resolved[PATH_MAX];
    if (::realpath(source.c_str(), resolved) == nullptr) continue;
    const std::string path = resolved;
    if (path.compare(0, 5, "/dev/") == 0 && path.find('/', 5) == std::string::npos) {
      return path.substr(5);
    }
  }
  return std::string();
}

class LinuxOperations final : public Operations {
 public:
  HANDLE CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD, LPSECURITY_ATTRIBUTES,
                     DWORD creationDisposition, DWORD, HANDLE) override {
    if (creationDisposition != OPEN_EXISTING) return FailOpen(EINVAL);
    std::string node;
    if (const int error = MapDevicePathToNode(fileName != nullptr ? fileName : "", &node)) {
      return FailOpen(error);
    }
    // Look at the node without opening it: opening a character device can
    // have effects of its own (a watchdog, a tape).
    const int pathFd = ::open(node.c_str(), O_PATH | O_CLOEXEC);
    if (pathFd < 0) return FailOpen(errno);
    struct stat status {};
    const int error = ::fstat(pathFd, &status) != 0 ? errno
                      : !S_ISBLK(status.st_mode)    ? ENOTBLK
                                                    : 0;
    if (error != 0) {
      ::close(pathFd);
      return FailOpen(error);
    }
    // Reopen the very node that was checked, so that nothing swapped in
    // meanwhile is opened. Never for writing; the reading open bypasses the
    // page cache, as Windows reads a volume handle.
    int flags = O_RDONLY | O_CLOEXEC;
    if ((desiredAccess & GENERIC_READ) != 0) flags |= O_DIRECT;
    const std::string self = "/proc/self/fd/" + std::to_string(pathFd);
    const int fd = ::open(self.c_str(), flags);
    const int openError = errno;
    ::close(pathFd);
    if (fd < 0) return FailOpen(openError);
    return new OpenDevice{fd, 0};
  }

  BOOL DeviceIoControl(HANDLE handle, DWORD ioControlCode, LPVOID inBuffer, DWORD inBufferSize,
                       LPVOID outBuffer, DWORD outBufferSize, LPDWORD bytesReturned,
                       LPOVERLAPPED overlapped) override {
    OpenDevice* device = ToDevice(handle);
    if (device == nullptr) return Fail(EBADF);
    if (overlapped != nullptr) return Fail(EINVAL);
    switch (ioControlCode) {
      case IOCTL_DISK_GET_DRIVE_GEOMETRY_EX: {
        if (outBuffer == nullptr || outBufferSize < offsetof(DISK_GEOMETRY_EX, Data)) {
          return Fail(EINVAL);
        }
        std::uint64_t size = 0;
        int logical = 0;
        if (::ioctl(device->fd, BLKGETSIZE64, &size) != 0) return Fail(errno);
        if (::ioctl(device->fd, BLKSSZGET, &logical) != 0) return Fail(errno);
        DISK_GEOMETRY_EX geometry{};
        // A nominal cylinder layout, as Windows reports for disks that have none.
        constexpr DWORD kTracks = 255, kSectors = 63;
        geometry.Geometry.MediaType = FixedMedia;
        geometry.Geometry.TracksPerCylinder = kTracks;
        geometry.Geometry.SectorsPerTrack = kSectors;
        geometry.Geometry.BytesPerSector = static_cast<DWORD>(logical);
        geometry.Geometry.Cylinders.QuadPart =
            logical > 0 ? static_cast<LONGLONG>(size / (std::uint64_t{kTracks} * kSectors *
                                                        static_cast<std::uint64_t>(logical)))
                        : 0;
        geometry.DiskSize.QuadPart = static_cast<LONGLONG>(size);
        const DWORD written = std::min<DWORD>(outBufferSize, sizeof geometry);
        std::memcpy(outBuffer, &geometry, written);
        if (bytesReturned != nullptr) *bytesReturned = written;
        return TRUE;
      }
      case IOCTL_DISK_GET_LENGTH_INFO: {
        if (outBuffer == nullptr || outBufferSize < sizeof(GET_LENGTH_INFORMATION)) {
          return Fail(EINVAL);
        }
        std::uint64_t size = 0;
        if (::ioctl(device->fd, BLKGETSIZE64, &size) != 0) return Fail(errno);
        GET_LENGTH_INFORMATION length{};
        length.Length.QuadPart = static_cast<LONGLONG>(size);
        std::memcpy(outBuffer, &length, sizeof length);
        if (bytesReturned != nullptr) *bytesReturned = sizeof length;
        return TRUE;
      }
      case IOCTL_STORAGE_QUERY_PROPERTY: {
        STORAGE_PROPERTY_QUERY query{};
        if (inBuffer == nullptr || inBufferSize < sizeof query) return Fail(EINVAL);
        std::memcpy(&query, inBuffer, sizeof query);
        if (query.PropertyId != StorageAccessAlignmentProperty ||
            query.QueryType != PropertyStandardQuery) {
          return Fail(ENOTTY);
        }
        if (outBuffer == nullptr || outBufferSize < sizeof(STORAGE_ACCESS_ALIGNMENT_DESCRIPTOR)) {
          return Fail(EINVAL);
        }
        unsigned int physical = 0;
        int logical = 0, alignmentOffset = 0;
        if (::ioctl(device->fd, BLKPBSZGET, &physical) != 0) return Fail(errno);
        if (::ioctl(device->fd, BLKSSZGET, &logical) != 0) return Fail(errno);
        if (::ioctl(device->fd, BLKALIGNOFF, &alignmentOffset) != 0) alignmentOffset = 0;
        STORAGE_ACCESS_ALIGNMENT_DESCRIPTOR descriptor{};
        descriptor.Version = sizeof descriptor;
        descriptor.Size = sizeof descriptor;
        descriptor.BytesPerLogicalSector = static_cast<DWORD>(logical);
        descriptor.BytesPerPhysicalSector = physical;
        descriptor.BytesOffsetForSectorAlignment = static_cast<DWORD>(alignmentOffset);
        std::memcpy(outBuffer, &descriptor, sizeof descriptor);
        if (bytesReturned != nullptr) *bytesReturned = sizeof descriptor;
        return TRUE;
      }
      default:
        return Fail(ENOTTY);
    }
  }

  BOOL CloseHandle(HANDLE handle) override {
    OpenDevice* device = ToDevice(handle);
    if (device == nullptr) return Fail(EBADF);
    const int result = ::close(device->fd);
    const int error = errno;
    delete device;
    return result == 0 ? TRUE : Fail(error);
  }

  DWORD GetLastError() override { return lastError; }

  void GetSystemInfo(LPSYSTEM_INFO systemInfo) override {
    *systemInfo = SYSTEM_INFO{};
    systemInfo->dwPageSize = static_cast<DWORD>(::sysconf(_SC_PAGESIZE));
    systemInfo->dwAllocationGranularity = systemInfo->dwPageSize;
    systemInfo->dwNumberOfProcessors = static_cast<DWORD>(::sysconf(_SC_NPROCESSORS_ONLN));
  }

  BOOL SetFilePointerEx(HANDLE handle, LARGE_INTEGER distanceToMove,
                        PLARGE_INTEGER newFilePointer, DWORD moveMethod) override {
    OpenDevice* device = ToDevice(handle);
    if (device == nullptr) return Fail(EBADF);
    std::int64_t base = 0;
    if (moveMethod == FILE_CURRENT) {
      base = device->position;
    } else if (moveMethod == FILE_END) {
      std::uint64_t size = 0;
      if (::ioctl(device->fd, BLKGETSIZE64, &size) != 0) return Fail(errno);
      base = static_cast<std::int64_t>(size);
    } else if (moveMethod != FILE_BEGIN) {
      return Fail(EINVAL);
    }
    const std::int64_t target = base + distanceToMove.QuadPart;
    if (target < 0) return Fail(EINVAL);
    // Kept here and used by the read, so that a block costs one system call.
    device->position = target;
    if (newFilePointer != nullptr) newFilePointer->QuadPart = target;
    return TRUE;
  }

  BOOL ReadFile(HANDLE handle, LPVOID buffer, DWORD numberOfBytesToRead,
                LPDWORD numberOfBytesRead, LPOVERLAPPED overlapped) override {
    OpenDevice* device = ToDevice(handle);
    if (device == nullptr) return Fail(EBADF);
    if (overlapped != nullptr) return Fail(EINVAL);
    ssize_t got;
    do {
      got = ::pread(device->fd, buffer, numberOfBytesToRead, device->position);
    } while (got < 0 && errno == EINTR);
    if (got < 0) return Fail(errno);
    device->position += got;
    if (numberOfBytesRead != nullptr) *numberOfBytesRead = static_cast<DWORD>(got);
    return TRUE;
  }

  DWORD GetCurrentDirectoryW(DWORD bufferLength, LPWSTR buffer) override {
    char* cwd = ::getcwd(nullptr, 0);
    if (cwd == nullptr) {
      SetLastError(errno);
      return 0;
    }
    std::string directory = cwd;
    std::free(cwd);
    struct stat status {};
    if (::stat(directory.c_str(), &status) != 0) {
      SetLastError(errno);
      return 0;
    }
    // Qualify the directory with its device, as Windows does with a drive.
    const std::string device = BlockDeviceName(status.st_dev);
    if (!device.empty()) directory = device + ":" + directory;
    const DWORD needed = static_cast<DWORD>(directory.size() + 1);
    if (buffer == nullptr || bufferLength < needed) return needed;
    for (std::size_t i = 0; i < directory.size(); ++i) {
      buffer[i] = static_cast<wchar_t>(static_cast<unsigned char>(directory[i]));
    }
    buffer[directory.size()] = L'\0';
    return needed - 1;
  }

  BOOL ConvertToWide(const std::string& narrow, std::wstring* wide) override {
    wide->assign(narrow.size(), L'\0');
    for (std::size_t i = 0; i < narrow.size(); ++i) {
      (*wide)[i] = static_cast<wchar_t>(static_cast<unsigned char>(narrow[i]));
    }
    return TRUE;
  }

  BOOL ConvertToNarrow(const std::wstring& wide, std::string* narrow) override {
    narrow->assign(wide.size(), '\0');
    for (std::size_t i = 0; i < wide.size(); ++i) {
      const auto code = static_cast<unsigned long>(wide[i]);
      (*narrow)[i] = code <= 0xff ? static_cast<char>(code) : '?';
    }
    return TRUE;
  }

  int vprintf(const char* format, std::va_list args) override {
    const int written = std::vprintf(format, args);
    std::fflush(stdout);
    return written;
  }

  std::int32_t clock() override {
    return static_cast<std::int32_t>((MonotonicNanoseconds() - processStart) / 1000000);
  }

  int _kbhit() override {
    if (!keyboard.opened) OpenKeyboard();
    if (keyboard.fd < 0) return 0;
    if (inputNotifies && inputSignalled == 0) return 0;
    inputSignalled = 0;
    if (!InputWaits(0)) return 0;
    inputSignalled = 1;  // still there until _getch takes it
    return 1;
  }

  int _getch() override {
    if (!keyboard.opened) OpenKeyboard();
    if (keyboard.fd < 0) return 0;
    const unsigned char first = ReadByte();
    ConsumeRestOfKey(first);
    inputSignalled = 1;  // another key may be queued behind this one
    return first;
  }

  void* _aligned_malloc(std::size_t size, std::size_t alignment) override {
    // As on Windows: any power of two, the smallest ones included.
    if (alignment == 0 || (alignment & (alignment - 1)) != 0) {
      errno = EINVAL;
      return nullptr;
    }
    // A buffer of a block or more lies on a huge page of its own: a direct
    // read then pins one page instead of 256, which the kernel does for
    // every block. Where huge pages are off it is an ordinary allocation.
    const bool huge = size >= kHugePage / 2 && alignment <= kHugePage;
    const std::size_t length = huge ? (size + kHugePage - 1) / kHugePage * kHugePage : size;
    void* memory = nullptr;
    if (::posix_memalign(&memory, huge ? kHugePage : std::max(alignment, sizeof(void*)),
                         length) != 0) {
      return nullptr;
    }
    if (huge) {
      ::madvise(memory, length, MADV_HUGEPAGE);
      // Fault it in now, not during the first block.
      auto* bytes = static_cast<volatile unsigned char*>(memory);
      for (std::size_t offset = 0; offset < size; offset += kSmallPage) bytes[offset] = 0;
    }
    return memory;
  }

  void _aligned_free(void* memory) override { std::free(memory); }
};

}  // namespace

namespace {
// At namespace scope, not a function's static: a call needs no guard check,
// and the measuring loop makes several per block.
LinuxOperations operations;
}  // namespace

Operations& RealOperations() { return operations; }

}  // namespace platform
