// libFuzzer target for the two rules that turn what a user types into what
// is opened: the root-name rule (GetRootName, ResolveDevicePath on the
// stand-in)
// and the Linux body's node for a device name (DeviceNodeNamed).
// Every input must keep the properties below; a broken one aborts, which
// libFuzzer reports as a crash with the input saved.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/fake/world.h"
#include "platform/linux/device_namespace.h"
#include "platform/root_name.h"
#include "volume/target.h"

namespace {

const std::string kDevicePrefix = "\\\\.\\";

// Prints the subject as hex, since it may hold NULs or control bytes, and then aborts. At most 200
// bytes are shown; the size printed before them is that of the whole subject.
void Require(bool holds, const char* property, const std::string& subject) {
  if (holds) return;
  std::fprintf(stderr, "property broken: %s\nsubject (%zu bytes): ", property, subject.size());
  for (char c : subject.substr(0, 200)) {
    // The inner cast keeps a byte such as 0xff from being sign-extended and printed as ffffffff.
    std::fprintf(stderr, "\\x%02x", static_cast<unsigned>(static_cast<unsigned char>(c)));
  }
  std::fprintf(stderr, "\n");
  std::abort();
}

bool IsSeparator(wchar_t c) { return c == L'/' || c == L'\\'; }

// Makes one wide character from each byte, 0 to 255, with no decoding. NarrowBytes can therefore
// give back the same bytes, even those that are no valid UTF-8.
std::wstring Widen(const std::string& narrow) {
  std::wstring wide;
  for (char c : narrow) wide.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
  return wide;
}

// Undoes Widen by keeping the low byte. It loses nothing only for characters up to 255, so it is
// used only on root names of widened text.
std::string NarrowBytes(const std::wstring& wide) {
  std::string narrow;
  for (wchar_t c : wide) narrow.push_back(static_cast<char>(c));
  return narrow;
}

// The root-name rule stated a second way, by searching for the end of the
// first element instead of walking to it.
std::wstring ExpectedRootName(const std::wstring& path) {
  const std::size_t size = path.size();
  // Exactly two separators at the start make a network name; a third rules it out. So
  // \\server\share gives \\server, while ///x is a rooted path and has no root name.
  const bool network =
      size >= 2 && IsSeparator(path[0]) && IsSeparator(path[1]) && (size == 2 || !IsSeparator(path[2]));
  const std::size_t start = network ? 2 : 0;
  if (!network && size > 0 && IsSeparator(path[0])) return std::wstring();
  // Whichever comes first, separator or colon, decides. C:\dir stops at the colon and gives C:,
  // dir/C: stops at the slash and gives nothing, and \\server, which has neither, is returned
  // whole.
  const std::size_t end = path.find_first_of(L"/\\:", start);
  if (end == std::wstring::npos) return network ? path : std::wstring();
  if (path[end] == L':') return path.substr(0, end + 1);
  return network ? path.substr(0, end) : std::wstring();
}

void CheckRootName(const std::wstring& path, const std::string& subject) {
  const std::wstring root = platform::GetRootName(path);
  Require(path.compare(0, root.size(), root) == 0, "the root name is a prefix of the path",
          subject);
  Require(root == ExpectedRootName(path), "the root name follows the rule", subject);
  // The checks below use back(), which is undefined on an empty string.
  if (root.empty()) return;
  const bool network = root.size() >= 2 && IsSeparator(root[0]) && IsSeparator(root[1]);
  Require(network || root.back() == L':', "a root name is a network name or ends with ':'",
          subject);
  // Steps over the two separators that belong to a network name, so that the last check looks only
  // at those after them.
  const std::size_t nameStart = network ? 2 : 0;
  const std::size_t colon = root.find(L':', nameStart);
  Require(colon == std::wstring::npos || colon == root.size() - 1,
          "a root name holds ':' only at its end", subject);
  Require(root.find_first_of(L"/\\", nameStart) == std::wstring::npos,
          "a root name has no separator after its start", subject);
}

// The device path with its prefix and one trailing colon taken off, or
// false when the mapping must refuse it.
bool ExpectedDeviceName(const std::string& devicePath, std::string* name) {
  if (devicePath.compare(0, kDevicePrefix.size(), kDevicePrefix) != 0) return false;
  *name = devicePath.substr(kDevicePrefix.size());
  // Takes off one colon and no more: C:: leaves C:, which is still an allowed name.
  if (!name->empty() && name->back() == ':') name->pop_back();
  // The set is built with an explicit length of 3; as a plain C string it would end at the NUL,
  // and a name holding one would be accepted.
  return !name->empty() && *name != "." && *name != ".." &&
         name->find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

void CheckNodeMapping(const std::string& devicePath) {
  std::string name;
  const bool accepted = ExpectedDeviceName(devicePath, &name);
  // Raw input mostly lacks the prefix, and there is then no name to map. The fuzzer's entry also
  // passes the input with the prefix put on.
  if (devicePath.compare(0, kDevicePrefix.size(), kDevicePrefix) != 0) return;
  std::string named = devicePath.substr(kDevicePrefix.size());
  if (!named.empty() && named.back() == ':') named.pop_back();
  const std::string node = platform::DeviceNodeNamed(named);
  // An empty node is how DeviceNodeNamed refuses a name, so empty has to coincide with refused in
  // both directions.
  Require(node.empty() == !accepted, "the mapping accepts exactly the allowed names", devicePath);
  if (node.empty()) return;
  Require(node.compare(0, 5, "/dev/") == 0, "the node starts with /dev/", devicePath);
  Require(node.size() > 5 && node.find('/', 5) == std::string::npos,
          "the node is one entry directly under /dev", devicePath);
  Require(node != "/dev/." && node != "/dev/..", "the node is not /dev itself or its parent",
          devicePath);
  Require(node.find('\\') == std::string::npos && node.find('\0') == std::string::npos,
          "the node holds no backslash and no NUL", devicePath);
  Require(node == "/dev/" + name, "the node is /dev/ and the name", devicePath);
}

void CheckArgumentResolution(const std::string& input) {
  // An argument is a C string: it ends at the first NUL.
  std::string argument = input.substr(0, input.find('\0'));
  const std::wstring root = platform::GetRootName(Widen(argument));
  // A new world for each input, so the opens, the log and the output checked below come from this
  // call alone.
  platform::fake::World world;
  platform::fake::Model& fake = world.model;
  char program[] = "randread";
  // Laid out as main receives it, with a null pointer after the last argument. The pointer into
  // `argument` is valid only while that string lives unchanged.
  char* argv[] = {program, &argument[0], nullptr};
  // A marker that shows whether a rejected argument wrote to the result.
  std::string devicePath = "untouched";
  const bool resolved = ResolveDevicePath(world.system(), 2, argv, &devicePath);
  Require(fake.opens.empty() && fake.LogOf("ResolveVolume(null)").empty(),
          "resolving an argument touches no device and no directory", input);
  // The root-name rule does give ":" for an argument such as :x, but it names no device, so
  // resolving refuses it like an empty root.
  if (root.empty() || root == L":") {
    Require(!resolved && fake.output == "invalid argument\n",
            "an argument without a root name, or with \":\" alone, is an invalid argument",
            input);
    Require(devicePath == "untouched", "a rejected argument forms no device path", input);
    return;
  }
  Require(resolved && fake.output.empty(), "an argument with a root name resolves silently",
          input);
  Require(devicePath.compare(0, kDevicePrefix.size(), kDevicePrefix) == 0,
          "the device path starts with \\\\.\\", input);
  Require(devicePath == kDevicePrefix + NarrowBytes(root),
          "the device path is \\\\.\\ and the root name, byte for byte", input);
  CheckNodeMapping(devicePath);
}

void CheckCurrentDirectoryResolution(const std::string& input) {
  platform::fake::World world;
  platform::fake::Model& fake = world.model;
  // The whole input, NULs included, unlike an argument, which ends at the first one.
  fake.currentDirectory = input;
  char program[] = "randread";
  char* argv[] = {program, nullptr};
  std::string devicePath;
  const bool resolved = ResolveDevicePath(world.system(), 1, argv, &devicePath);
  if (input.empty()) {
    // A zero-length answer is how the query reports failure.
    Require(!resolved && fake.output.rfind("GetCurrentDirectory() failed: ", 0) == 0,
            "an empty current directory is a failed query", input);
    return;
  }
  Require(resolved && fake.output.empty(), "the current directory always resolves", input);
  // A directory without a root name is no error here: /tmp gives the bare prefix. An argument with
  // the same text would be rejected.
  Require(devicePath == kDevicePrefix + NarrowBytes(platform::GetRootName(Widen(input))),
          "the current directory's device path is \\\\.\\ and its root name", input);
}

}  // namespace

// Sends one input down each route: the root-name rule on the bytes and on 16-bit units, then
// resolution as an argument and as the current directory, then the node mapping. libFuzzer expects
// 0 back; a broken property never returns, because Require aborts.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);

  CheckRootName(Widen(input), input);
  // Wide text that no narrow argument gives: the input as 16-bit units.
  std::wstring units;
  // Comparing i + 1 with the size drops an odd last byte and also holds for empty input, where
  // size - 1 would wrap round.
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    // Low byte first: 0x3a followed by 0x00 is a colon, and 0x3a followed by 0x01 is the character
    // 0x013a, which must not be taken for one.
    units.push_back(static_cast<wchar_t>(data[i] | (data[i + 1] << 8)));
  }
  CheckRootName(units, input);

  CheckArgumentResolution(input);
  CheckCurrentDirectoryResolution(input);
  CheckNodeMapping(input);
  // With the prefix put on, the whole input serves as a device name and the mapping is tried each
  // time.
  CheckNodeMapping(kDevicePrefix + input);
  return 0;
}
