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

// Reads the device has ended so far, by anyone: its requests, and the
// reads merged into them (the first two fields of its stat), so that each
// read asked for counts once however the device joined them. -1 when the
// stat cannot be read.
inline std::int64_t ReadsEndedBy(const std::string& deviceName) {
  std::ifstream stat("/sys/block/" + deviceName + "/stat");
  std::int64_t ios = -1, merges = -1;
  stat >> ios >> merges;
  return ios < 0 || merges < 0 ? -1 : ios + merges;
}

// Reads the device holds now, begun and not ended (the first field of its
// inflight); -1 when it cannot be read.
inline std::int64_t ReadsInFlightOn(const std::string& deviceName) {
  std::ifstream inflight("/sys/block/" + deviceName + "/inflight");
  std::int64_t reads = -1;
  inflight >> reads;
  return reads;
}

}  // namespace test_support
