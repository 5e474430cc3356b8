// The set-up most tests of the real program share: a scratch loop device,
// a fresh pseudo-terminal to run the program at, and after the test the
// check that the terminal's settings are as they were before the run.
//
//   class MyTest : public LoopDeviceAtTerminal {};
//   TEST_F(MyTest, Something) {
//     if (!Attach({64 * kMiB, 512, false, false})) return;
//     ASSERT_TRUE(Session().Start({RANDREAD_BINARY, Device().Argument()}));
//     ...
//   }  // TearDown: the terminal's settings are unchanged
#pragma once

#include <gtest/gtest.h>
#include <termios.h>

#include <memory>

#include "support/scratch.h"
#include "support/terminal_session.h"

namespace test_support {

class LoopDeviceAtTerminal : public ::testing::Test {
 protected:
  // Makes the loop device and opens a terminal. False when the test cannot
  // go on, and must return at once: skipped when no loop device can be made
  // here (saying why), failed when no terminal opens.
  bool Attach(const LoopDeviceOptions& options);

  // Checks the terminal in use (as TearDown does), then opens a fresh one
  // for another run on the same device. False, and failed, when none opens.
  bool OpenTerminal();

  // The terminal's settings are what they were when it was opened.
  void TearDown() override;

  ScratchLoopDevice& Device() { return *device_; }
  TerminalSession& Session() { return *session_; }

 private:
  void ExpectTerminalUnchanged();

  std::unique_ptr<ScratchLoopDevice> device_;
  std::unique_ptr<TerminalSession> session_;
  termios before_{};
};

}  // namespace test_support
