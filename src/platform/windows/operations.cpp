/*
 * Hands out one WindowsOperations for the whole process, built on first call.
 */
#include "platform/windows/operations.h"

namespace platform {

Operations& RealOperations() {
  static WindowsOperations operations;
  return operations;
}

}  // namespace platform
