// The names a Linux user gives a volume, laid out over one scratch loop
// device: ext4 on it with a file, links to its node and to the mount, a
// tmpfs, and links on ext4 that lead nowhere or round in a loop. Needs root;
// what could not be made is in Problem(), and the test skips with it.
#pragma once

#include <memory>
#include <string>

#include "support/scratch.h"

namespace test_support {

class NamesScene {
 public:
  NamesScene();

  const std::string& Problem() const { return problem_; }
  const ScratchLoopDevice& Device() const { return device_; }
  std::string Link() const { return links_.File("disk"); }  // to the node
  std::string LinkToLink() const { return links_.File("disk-again"); }
  std::string LinkToExt4() const { return links_.File("to-ext4"); }
  const std::string& Ext4() const { return ext4_->Path(); }  // holds "file"
  std::string DanglingLink() const { return Ext4() + "/disk-gone"; }
  std::string LinkLoop() const { return Ext4() + "/loop-a"; }
  const std::string& Tmpfs() const { return tmpfs_->Path(); }

 private:
  ScratchLoopDevice device_;
  ScratchDirectory links_;
  // Unmounted before the device is detached: declared after it.
  std::unique_ptr<ScratchMount> ext4_;
  std::unique_ptr<ScratchMount> tmpfs_;
  std::string problem_;
};

}  // namespace test_support
