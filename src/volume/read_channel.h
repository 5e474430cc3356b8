// The read channel: the reading handle, the block buffer and one positioned read.
#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>

#include "platform/system.h"
#include "volume/block_size.h"

// Owner of the volume opened for reading; closes it when the last owner
// goes. Empty when the open failed.
using DeviceHandle = boost::shared_ptr<platform::Volume>;

// Owner of the page-aligned read buffer; frees it when the last owner goes.
// Holds null when the allocation failed.
using BlockBuffer = boost::shared_ptr<unsigned char>;

// Empty on failure, with the open's code in `*error`. `overlapped`: for a
// queue of reads (Windows completes them through a completion port).
DeviceHandle OpenDeviceForRead(platform::System& system, const std::string& devicePath,
                               bool overlapped, platform::ErrorCode* error);

// Of `bytes`: one block, or one for each read a queue keeps in flight.
BlockBuffer AllocateBlockBuffer(platform::System& system, std::size_t bytes = BlockSize);

// Reads `read->bytesAsked` at `read->offset` into `read->data`: what came
// back, which may be less, or the code of the step that failed.
inline platform::ReadStep ReadBlockAt(platform::System& system, const DeviceHandle& device,
                                      platform::Read* read) {
  return system.ReadAt(device.get(), read);
}
