// What a block device has been asked to read, as the kernel counts it: for
// tests that check the program's blocks came from the device they meant.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>

namespace test_support {

// Bytes read from the device so far, by anyone (its sectors-read counter in
// /sys/block/NAME/stat, which counts 512-byte sectors whatever the device's
// own sector size).
inline std::int64_t BytesReadFrom(const std::string& deviceName) {
  std::ifstream stat("/sys/block/" + deviceName + "/stat");
  std::int64_t ios = 0, merges = 0, sectors = -1;
  stat >> ios >> merges >> sectors;
  return sectors * 512;
}

}  // namespace test_support
