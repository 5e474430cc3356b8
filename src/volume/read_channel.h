// The read channel: the reading handle, the block buffer and one positioned read.
#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>

#include "platform/platform.h"
#include "volume/block_size.h"

// Owner of the device handle opened for reading; closes it when the last
// owner goes. Empty when the open failed.
using DeviceHandle = boost::shared_ptr<void>;

// Owner of the page-aligned read buffer; frees it when the last owner goes.
// Holds null when the allocation failed.
using BlockBuffer = boost::shared_ptr<unsigned char>;

// Empty on failure, with the open's last-error code. `overlapped`: for a
// queue of reads (Windows completes them through a completion port).
DeviceHandle OpenDeviceForRead(const std::string& devicePath, bool overlapped = false);

// Of `bytes`: one block, or one for each read a queue keeps in flight.
BlockBuffer AllocateBlockBuffer(std::size_t bytes = BlockSize);

enum class ReadFailure { None, Positioning, Reading };

// Moves the handle to `offset` and reads one block of `blockBytes` into the
// buffer. On success *bytesRead is what came back, which may be less.
ReadFailure ReadBlockAt(const DeviceHandle& device, const BlockBuffer& buffer,
                        std::int64_t offset, DWORD blockBytes, DWORD* bytesRead);
