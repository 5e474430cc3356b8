/*
 * Ties a scratch loop device and a terminal session to a test's lifetime, comparing the terminal's
 * settings with a snapshot taken when the session opened.
 */
#include "support/loop_device_at_terminal.h"

namespace test_support {

bool LoopDeviceAtTerminal::Attach(const LoopDeviceOptions& options) {
  device_ = std::make_unique<ScratchLoopDevice>(options);
  if (!device_->Problem().empty()) {
    // GTEST_SKIP returns from the function it is in, which must return void.
    [this] { GTEST_SKIP() << device_->Problem(); }();
    return false;
  }
  return OpenTerminal();
}

bool LoopDeviceAtTerminal::OpenTerminal() {
  // The old session must be checked before it is replaced, since before_ is overwritten below. On
  // the first call there is no session and the check returns at once.
  ExpectTerminalUnchanged();
  session_ = std::make_unique<TerminalSession>();
  if (!session_->Problem().empty()) {
    ADD_FAILURE() << session_->Problem();
    session_.reset();
    return false;
  }
  before_ = session_->TerminalSettings();
  return true;
}

void LoopDeviceAtTerminal::TearDown() { ExpectTerminalUnchanged(); }

void LoopDeviceAtTerminal::ExpectTerminalUnchanged() {
  if (session_ == nullptr) return;
  EXPECT_EQ(DescribeTerminalChange(before_, session_->TerminalSettings()), "")
      << "the terminal's settings after the run";
}

}  // namespace test_support
