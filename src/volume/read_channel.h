// The read channel: the reading handle, the block buffer and one positioned read.
#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>

#include "platform/platform.h"

// Owner of the device handle opened for reading; closes it when the last
// owner goes. Empty when the open failed.
using DeviceHandle = boost::shared_ptr<void>;

// Owner of the page-aligned read buffer of BlockSize bytes; frees it when
// the last owner goes. Holds null when the allocation failed.
using BlockBuffer = boost::shared_ptr<unsigned char>;

// Empty on failure, with the open's last-error code.
DeviceHandle OpenDeviceForRead(const std::string& devicePath);

BlockBuffer AllocateBlockBuffer();

enum class ReadFailure { None, Positioning, Reading };

// Moves the handle to `offset` and reads one block into the buffer. On
// success *bytesRead is what came back, which may be less than a block.
ReadFailure ReadBlockAt(const DeviceHandle& device, const BlockBuffer& buffer,
                        std::int64_t offset, DWORD* bytesRead);
