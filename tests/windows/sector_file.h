// A file whose 512-byte sectors each hold their own index in every word,
// for the Windows body's tests: a read's bytes show where it read. Removed
// when the test ends.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace test_support {

class SectorFile {
 public:
  static constexpr std::int64_t kBytes = 64 * 4096;

  SectorFile() {
    // A parameterized test's name holds a slash.
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '-');
    path_ = (std::filesystem::temp_directory_path() / ("randread-system-" + name)).string();
    std::ofstream out(path_, std::ios::binary);
    for (std::uint32_t sector = 0; sector < kBytes / 512; ++sector) {
      for (int i = 0; i < 128; ++i) out.write(reinterpret_cast<const char*>(&sector), 4);
    }
    out.close();
    written_ = out.good();
  }
  ~SectorFile() { std::remove(path_.c_str()); }
  SectorFile(const SectorFile&) = delete;
  SectorFile& operator=(const SectorFile&) = delete;

  const std::string& path() const { return path_; }
  bool written() const { return written_; }

  // Whether `length` bytes at `data` are those at `offset` of the file.
  static bool Holds(const unsigned char* data, std::int64_t offset, std::uint32_t length) {
    for (std::uint32_t at = 0; at < length; at += 4) {
      std::uint32_t word = 0;
      std::memcpy(&word, data + at, 4);
      if (word != static_cast<std::uint32_t>((offset + at) / 512)) return false;
    }
    return true;
  }

 private:
  std::string path_;
  bool written_ = false;
};

}  // namespace test_support
