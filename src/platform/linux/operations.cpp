#include "platform/linux/operations.h"

namespace platform {

DWORD lastError = 0;

namespace {
// At namespace scope, not a function's static: a call needs no guard check,
// and the measuring loop makes several per block.
LinuxOperations operations;
}  // namespace

Operations& RealOperations() { return operations; }

}  // namespace platform
