/*
 * Builds the whole scene in the constructor, each step resting on the ones before: format the
 * device, mount, link, write. The first failure leaves its text in problem_ and the later steps
 * are not tried. Ext4() and Tmpfs() dereference mounts that stay null when formatting was not
 * reached or failed, so check Problem() first.
 */
#include "support/names_scene.h"

#include <unistd.h>

namespace test_support {

NamesScene::NamesScene() : device_(LoopDeviceOptions{}) {
  problem_ = device_.Problem();
  if (problem_.empty()) problem_ = links_.Problem();
  if (!problem_.empty()) return;
  const CommandResult mkfs = RunCommand({"mkfs.ext4", "-q", "-F", device_.Node()}, 60);
  if (!mkfs.finished || mkfs.exitCode != 0) {
    problem_ = "mkfs.ext4 failed (e2fsprogs): " + mkfs.output;
    return;
  }
  ext4_ = std::make_unique<ScratchMount>("ext4", device_.Node());
  tmpfs_ = std::make_unique<ScratchMount>("tmpfs", "tmpfs");
  // Both mounts have been tried by now; if both failed, ext4's problem is the one kept.
  problem_ = !ext4_->Problem().empty() ? ext4_->Problem() : tmpfs_->Problem();
  if (!problem_.empty()) return;
  if (::symlink(device_.Node().c_str(), Link().c_str()) != 0 ||
      ::symlink(Link().c_str(), LinkToLink().c_str()) != 0 ||
      ::symlink(Ext4().c_str(), LinkToExt4().c_str()) != 0) {
    problem_ = "cannot make the links";
    return;
  }
  // The path reaches the shell as $0, so none of its characters are parsed as script.
  const CommandResult file = RunCommand({"sh", "-c", "echo data > \"$0\"", Ext4() + "/file"});
  if (!file.finished || file.exitCode != 0) problem_ = "cannot write on ext4: " + file.output;
  // On the measurable volume itself, so that a link that leads nowhere
  // cannot pass for a path on it.
  if (problem_.empty() &&
      (::symlink("/dev/randread-none", DanglingLink().c_str()) != 0 ||
       ::symlink("loop-b", (Ext4() + "/loop-a").c_str()) != 0 ||
       ::symlink("loop-a", (Ext4() + "/loop-b").c_str()) != 0)) {
    problem_ = "cannot make the links on ext4";
  }
}

}  // namespace test_support
