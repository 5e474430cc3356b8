// The default block: the size of a read where no other is asked for.
#pragma once

#include <cstdint>

// Every read, the read buffer, and the room kept below the end of the device.
constexpr std::uint32_t BlockSize = 0x100000;
