// The system seam over the operations it replaces, while the bodies move to
// it one by one: each volume operation as the stages used to make it, out of
// the Win32-shaped operations that stand installed (a body or a stand-in).
#include <boost/format.hpp>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "platform/platform.h"
#include "platform/root_name.h"
#include "platform/system.h"

namespace platform {
namespace {

// A Volume has no object behind it: OpenVolume casts the open handle to Volume* and this casts it
// back, so a Volume* must not be dereferenced or deleted.
HANDLE ToHandle(Volume* volume) { return reinterpret_cast<HANDLE>(volume); }

// Adds to the ReadQueue that callers hold the SlotQueue doing the actual reading, and two scratch
// arrays kept between calls so that a submission need not allocate. Both layers keep their own
// account of what is in flight, so submitting, taking and cancelling have to go through the
// methods below to keep the two in step.
struct OperationsQueue final : ReadQueue {
  SlotQueue* queue = nullptr;
  // Sized to depth at the opening and then written by index without growing, so a batch has to fit
  // in depth entries.
  std::vector<QueuedRead> submission;
  std::vector<CompletedRead> completed;
};

// The cast is unchecked: the queue must be one that OperationsSystem::OpenReadQueue made.
OperationsQueue* ToQueue(ReadQueue* queue) { return static_cast<OperationsQueue*>(queue); }

// Has to be read straight after the call that failed, before another operation can replace the
// code.
ErrorCode LastError() { return static_cast<ErrorCode>(platform::GetLastError()); }

// Relies on the two meanings of the Win32 result: the size needed with the terminating null when
// the buffer is too small, the length without it when the text fits. For a directory of 5
// characters the query gives 6 and the read gives 5, which is below 6 and ends the loop; had the
// directory grown to 9 in between, the read would give 10 and the loop would run again with 10.
bool QueryCurrentDirectory(std::wstring* directory) {
  // The directory may change between the size query and the read; ask again.
  for (DWORD size = platform::GetCurrentDirectoryW(0, nullptr); size != 0;) {
    std::vector<wchar_t> buffer(size);
    const DWORD length = platform::GetCurrentDirectoryW(size, buffer.data());
    if (length == 0) return false;
    if (length < size) {
      directory->assign(buffer.data(), length);
      return true;
    }
    size = length;
  }
  return false;
}

// For a system call that failed: operation and code are filled and why is empty, the reverse of
// RefuseArgument. Returning false lets ResolveVolume leave with it in one statement.
bool FailResolving(const char* operation, ResolveFailure* failure) {
  failure->operation = operation;
  failure->code = LastError();
  failure->why.clear();
  return false;
}

// For an argument turned down by a rule, where no call failed: the code is 0 and the operation
// empty, so that no stale error is reported with the reason.
bool RefuseArgument(const char* why, ResolveFailure* failure) {
  failure->operation.clear();
  failure->code = 0;
  failure->why = why;
  return false;
}

// Mostly turns the BOOL of an operation into an ErrorCode, 0 for success and the last error
// otherwise. The platform:: qualifiers are needed: inside the class a plain DescribeVolume or
// SubmitReads would find the member instead of the free function. The state of its own is the map
// from volume names to device paths, filled by ResolveVolume and read by OpenVolume.
class OperationsSystem final : public System {
 public:
  // The root-name rule over the installed operations' current directory,
  // conversions and path qualification; the volume is named as the system's
  // users name it, and opened by the device path the operations know.
  bool ResolveVolume(const char* argument, ResolvedVolume* resolved,
                     ResolveFailure* failure) override {
    std::wstring target;
    std::string path;
    if (argument != nullptr) {
      path = argument;
      if (!ConvertToWide(path, &target)) return FailResolving("MultiByteToWideChar", failure);
    } else if (!QueryCurrentDirectory(&target)) {
      return FailResolving("GetCurrentDirectory", failure);
    }
    // Cleared before the branch below, which sets it when the path cannot be qualified; that case
    // still returns true, so a caller has to look here to learn of it.
    resolved->noDeviceCode = 0;
    // A path that starts with a separator is offered to the system as well:
    // on Linux //tmp/x is /tmp/x, not a network name, and a backslash is a
    // name's own character; Windows gives it back as it is.
    std::wstring root = GetRootName(target);
    // An empty target is no problem for target[0], which is then the terminating null.
    if (root.empty() || IsPathSeparator(target[0])) {
      // With an argument, path already holds it; the current directory exists only in wide form so
      // far, and QualifyPath takes the narrow one.
      if (argument == nullptr && !ConvertToNarrow(target, &path)) {
        return FailResolving("WideCharToMultiByte", failure);
      }
      std::string qualified;
      if (!QualifyPath(path, &qualified)) {
        // Measured as the current directory is where nothing holds it: the
        // empty root name fails at the probe, with its line.
        resolved->noDeviceCode = LastError();
        root.clear();
      } else if (qualified != path && !ConvertToWide(qualified, &target)) {
        return FailResolving("MultiByteToWideChar", failure);
      } else {
        // Reached in two ways: the path came back unchanged, so target still holds its wide form,
        // or it changed and the condition above has just converted it into target. The root is
        // taken afresh in both.
        root = GetRootName(target);
        // An empty root is refused for an argument only; for the current directory it goes on and
        // gives a device path with nothing after the prefix.
        if (argument != nullptr && root.empty()) {
          return RefuseArgument("a relative path names no volume", failure);
        }
      }
    }
    // ":" alone would name the device namespace itself, which no open takes.
    if (argument != nullptr && root == L":") {
      return RefuseArgument("no device name before the colon", failure);
    }
    std::string rootName;
    if (!ConvertToNarrow(root, &rootName)) return FailResolving("WideCharToMultiByte", failure);
    const std::string devicePath = (boost::format("\\\\.\\%s") % rootName).str();
    resolved->devicePath = NameDevice(devicePath);
    resolved->path = path;
    // Taken after the conversions and NameDevice, so the lock covers the map alone. Resolving the
    // same name again overwrites its entry.
    const std::lock_guard<std::mutex> hold(namesGuard_);
    devicePaths_[resolved->devicePath] = devicePath;
    return true;
  }

  // Writes *volume only when the open succeeds. The use decides what the handle can do later, so a
  // volume opened for one purpose may not serve another.
  ErrorCode OpenVolume(const std::string& devicePath, OpenFor use, Volume** volume) override {
    // These defaults are what kReading gets: read access and no special flags.
    DWORD access = GENERIC_READ;
    DWORD flags = 0;
    switch (use) {
      case OpenFor::kGeometry:
        access = 0;  // the query needs no right to read or write the device
        break;
      case OpenFor::kAlignment:
        access = STANDARD_RIGHTS_READ;
        flags = FILE_ATTRIBUTE_NORMAL;
        break;
      case OpenFor::kReading:
        break;
      case OpenFor::kQueuedReading:
        // An overlapped handle expects an OVERLAPPED with each read, and ReadAt passes none, so
        // ReadAt belongs with kReading.
        flags = FILE_FLAG_OVERLAPPED;
        break;
    }
    // Sharing both reading and writing lets the open succeed while others have the volume open for
    // either; a device can only be opened as existing, not created.
    const HANDLE handle = platform::CreateFileA(OpenedAs(devicePath).c_str(), access,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                      flags, nullptr);
    // CreateFileA reports failure by this value and not by null, so a null test would miss it.
    if (handle == INVALID_HANDLE_VALUE) return LastError();
    *volume = reinterpret_cast<Volume*>(handle);
    return 0;
  }

  // Null is accepted, so a caller can close without knowing whether the open succeeded.
  void CloseVolume(Volume* volume) override {
    if (volume != nullptr) platform::CloseHandle(ToHandle(volume));
  }

  ErrorCode ReadGeometry(Volume* volume, VolumeGeometry* geometry) override {
    DISK_GEOMETRY_EX answer;
    // Zeroed first, so a field the operation leaves unfilled reads as 0 and not as stack contents.
    std::memset(&answer, 0, sizeof answer);
    DWORD bytesReturned = 0;
    if (!platform::DeviceIoControl(ToHandle(volume), IOCTL_DISK_GET_DRIVE_GEOMETRY_EX, nullptr, 0, &answer,
                         sizeof answer, &bytesReturned, nullptr)) {
      return LastError();
    }
    geometry->diskBytes = answer.DiskSize.QuadPart;
    geometry->bytesPerSector = answer.Geometry.BytesPerSector;
    return 0;
  }

  ErrorCode ReadAlignment(Volume* volume, VolumeAlignment* alignment) override {
    STORAGE_PROPERTY_QUERY query;
    std::memset(&query, 0, sizeof query);
    query.PropertyId = StorageAccessAlignmentProperty;
    // The standard query asks for the descriptor itself, not merely whether the property exists.
    query.QueryType = PropertyStandardQuery;
    STORAGE_ACCESS_ALIGNMENT_DESCRIPTOR descriptor;
    std::memset(&descriptor, 0, sizeof descriptor);
    DWORD bytesReturned = 0;
    if (!platform::DeviceIoControl(ToHandle(volume), IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query,
                         &descriptor, sizeof descriptor, &bytesReturned, nullptr)) {
      return LastError();
    }
    alignment->bytesPerLogicalSector = descriptor.BytesPerLogicalSector;
    alignment->bytesPerPhysicalSector = descriptor.BytesPerPhysicalSector;
    return 0;
  }

  // Windows demands read access for this request, unlike the geometry query, so a volume opened
  // with kGeometry does not do here.
  ErrorCode ReadVolumeLength(Volume* volume, std::int64_t* lengthBytes) override {
    GET_LENGTH_INFORMATION length;
    std::memset(&length, 0, sizeof length);
    DWORD bytesReturned = 0;
    if (!platform::DeviceIoControl(ToHandle(volume), IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, &length,
                         sizeof length, &bytesReturned, nullptr)) {
      return LastError();
    }
    *lengthBytes = length.Length.QuadPart;
    return 0;
  }

  // Seeks, then reads from the handle's own file position, so two calls on one volume must not
  // overlap: the second seek could move the position before the first read. The step returned says
  // which half failed, and read->error holds the code.
  ReadStep ReadAt(Volume* volume, Read* read) override {
    LARGE_INTEGER position;
    position.QuadPart = read->offset;
    read->bytesRead = 0;
    if (!platform::SetFilePointerEx(ToHandle(volume), position, nullptr, FILE_BEGIN)) {
      read->error = LastError();
      return ReadStep::kPositioning;
    }
    DWORD bytesRead = 0;
    if (!platform::ReadFile(ToHandle(volume), read->data, read->bytesAsked, &bytesRead, nullptr)) {
      read->error = LastError();
      return ReadStep::kReading;
    }
    // A short read counts as success: asking for 4096 bytes with 512 left can give kNone with
    // bytesRead 512, so the caller has to compare it with bytesAsked.
    read->bytesRead = bytesRead;
    read->error = 0;
    return ReadStep::kNone;
  }

  ErrorCode DescribeVolume(Volume* volume, VolumeDescription* description) override {
    return platform::DescribeVolume(ToHandle(volume), description) ? 0 : LastError();
  }

  ErrorCode ReadIoCounters(Volume* volume, IoCounters* counters) override {
    return platform::ReadIoCounters(ToHandle(volume), counters) ? 0 : LastError();
  }

  // Only slot 0's data and bytesAsked are passed down, as the buffer and block size of the whole
  // queue; the later slots' own pointers and sizes are not looked at here. The slots stay the
  // caller's and must outlive the queue.
  ErrorCode OpenReadQueue(Volume* volume, Read* slots, std::uint32_t depth,
                          ReadQueue** queue) override {
    if (slots == nullptr || depth == 0 || queue == nullptr || slots[0].data == nullptr ||
        slots[0].bytesAsked == 0) {
      return InvalidArgument();
    }
    SlotQueue* opened = nullptr;
    if (!platform::OpenReadQueue(ToHandle(volume), depth, slots[0].data, slots[0].bytesAsked,
                                 &opened)) {
      return LastError();
    }
    // Made after the open has succeeded, so a failed open leaves nothing to free.
    auto* made = new OperationsQueue;
    made->slots = slots;
    made->depth = depth;
    made->queue = opened;
    made->submission.resize(depth);
    made->completed.resize(depth);
    *queue = made;
    return 0;
  }

  ErrorCode SubmitReads(ReadQueue* queue, Read* const* reads, std::uint32_t count,
                        Submission when) override {
    if (queue == nullptr || !queue->AdmitSubmission(reads, count)) return InvalidArgument();
    OperationsQueue* own = ToQueue(queue);
    for (std::uint32_t i = 0; i < count; ++i) {
      // The slot number is the distance from the start of the slots: a read at slots + 3 becomes
      // slot 3. Each pointer must therefore lie in the array given at the opening.
      own->submission[i] =
          QueuedRead{reads[i]->offset, static_cast<std::uint32_t>(reads[i] - queue->slots)};
    }
    return platform::SubmitReads(own->queue, own->submission.data(), count, when) ? 0
                                                                                   : LastError();
  }

  // Returns how many reads ended, or -1 with *error set; *error is left alone otherwise.
  int TakeCompletedReads(ReadQueue* queue, Read** completed, std::uint32_t capacity,
                         std::uint32_t minimum, std::uint32_t waitMilliseconds,
                         ErrorCode* error) override {
    if (queue == nullptr || !queue->AdmitWait(completed, capacity, minimum)) {
      *error = InvalidArgument();
      return -1;
    }
    OperationsQueue* own = ToQueue(queue);
    // A capacity above depth is allowed, so the scratch array may have to grow.
    if (own->completed.size() < capacity) own->completed.resize(capacity);
    const int taken = platform::TakeCompletedReads(own->queue, own->completed.data(), capacity,
                                                   minimum, waitMilliseconds);
    if (taken < 0) {
      *error = LastError();
      return -1;
    }
    for (int i = 0; i < taken; ++i) {
      const CompletedRead& ended = own->completed[static_cast<std::size_t>(i)];
      // The inverse of the numbering in SubmitReads: slot 3 is slots + 3 again, so the caller gets
      // back the very Read it submitted.
      Read* read = queue->slots + ended.slot;
      read->bytesRead = ended.bytesRead;
      read->error = ended.error;
      completed[i] = read;
    }
    // Comes after the loop because it is handed the completed array that the loop fills.
    queue->Ended(completed, taken);
    return taken;
  }

  std::uint32_t CancelReadQueue(ReadQueue* queue, std::uint32_t waitMilliseconds) override {
    if (queue == nullptr) return 0;
    const std::uint32_t left = platform::CancelReadQueue(ToQueue(queue)->queue, waitMilliseconds);
    queue->inFlight = left;
    // While some reads are left it is not known which, so no slot is declared idle and their
    // buffers must stay allocated.
    if (left == 0) {
      for (std::uint32_t i = 0; i < queue->depth; ++i) queue->slots[i].state = ReadState::kIdle;
    }
    return left;
  }

  void CloseReadQueue(ReadQueue* queue) override {
    if (queue == nullptr) return;
    // Closed first, since the pointer to it lives in the object deleted next.
    platform::CloseReadQueue(ToQueue(queue)->queue);
    delete ToQueue(queue);
  }

  ErrorCode DescribeReadQueue(ReadQueue* queue, ReadQueueSetup* setup) override {
    if (queue == nullptr || setup == nullptr) return InvalidArgument();
    if (!platform::DescribeReadQueue(ToQueue(queue)->queue, setup)) return LastError();
    return 0;
  }

  // Page alignment also meets any smaller power-of-two alignment, such as that of a sector. The
  // result may be null and has to be released with FreeAligned, not free.
  void* AllocateAligned(std::size_t bytes) override {
    SYSTEM_INFO system;
    platform::GetSystemInfo(&system);
    return platform::_aligned_malloc(bytes, system.dwPageSize);
  }

  void FreeAligned(void* memory) override {
    if (memory != nullptr) platform::_aligned_free(memory);
  }

  std::int64_t NowNanoseconds() override { return platform::ReadFineClock(); }
  void WaitMilliseconds(std::uint32_t milliseconds) override {
    platform::WaitMilliseconds(milliseconds);
  }
  bool KeyWaiting() override { return platform::_kbhit() != 0; }
  void TakeKey() override { platform::_getch(); }
  RunSignal TakeRunSignal() override { return platform::TakeRunSignal(); }

  ErrorCode WriteOutput(const std::string& text) override {
    // The text goes in as an argument, so a percent sign in it, as in "50%", is printed and not
    // taken for a format.
    return platform::printf("%s", text.c_str()) >= 0 ? 0 : LastError();
  }
  void WriteErrorLine(const std::string& line) override { platform::WriteErrorLine(line); }
  void ShowProgress(const std::string& text) override { platform::ShowProgress(text); }

  ErrorCode ListAvailableProcessors(std::vector<int>* processors) override {
    return platform::ListAvailableProcessors(processors) ? 0 : LastError();
  }
  ErrorCode PinThreadToProcessor(int processor) override {
    return platform::PinThreadToProcessor(processor) ? 0 : LastError();
  }
  ErrorCode OpenThreadClock(ThreadClock** clock) override {
    return platform::OpenThreadClock(clock) ? 0 : LastError();
  }
  ErrorCode ReadThreadClock(ThreadClock* clock, ThreadTimes* times) override {
    return platform::ReadThreadClock(clock, times) ? 0 : LastError();
  }
  void CloseThreadClock(ThreadClock* clock) override {
    platform::CloseThreadClock(clock);
  }

  std::string DescribeErrorCode(ErrorCode code) override {
    return platform::DescribeErrorCode(code);
  }
  std::string ReadMachineName() override { return platform::ReadMachineName(); }
  std::string ReadLocalTime() override { return platform::ReadLocalTime(); }
  std::FILE* OpenTextFile(const std::string& path, ErrorCode* error) override {
    DWORD code = 0;
    std::FILE* file = platform::OpenTextFile(path, &code);
    *error = code;
    return file;
  }
  // Submits to a null queue, which platform::SubmitReads refuses before it reaches any device, and
  // returns the error that refusal sets. The last error is overwritten on the way.
  ErrorCode InvalidArgument() override {
    // The installed body's own code for an invalid argument.
    SlotQueue* none = nullptr;
    platform::SubmitReads(none, nullptr, 0);
    return LastError();
  }

 private:
  // The device path the operations open a volume by, for its name.
  std::string OpenedAs(const std::string& name) {
    const std::lock_guard<std::mutex> hold(namesGuard_);
    const auto found = devicePaths_.find(name);
    return found != devicePaths_.end() ? found->second : name;
  }

  std::mutex namesGuard_;
  // Entries are not removed, so a resolved name can be opened at any later time.
  std::map<std::string, std::string> devicePaths_;
};

}  // namespace

// Built on the first call and shared by all callers, so a name resolved through one reference can
// be opened through another.
System& RealSystem() {
  static OperationsSystem system;
  return system;
}

}  // namespace platform
