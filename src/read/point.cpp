/*
 * Writes the block size in the largest binary unit that divides it exactly: 1572864 at depth 8
 * gives "1536K:8".
 */
#include "read/point.h"

std::string Point::Name() const {
  std::string size;
  if (blockBytes != 0 && blockBytes % (1u << 20) == 0) {
    size = std::to_string(blockBytes >> 20) + "M";
  } else if (blockBytes != 0 && blockBytes % (1u << 10) == 0) {
    size = std::to_string(blockBytes >> 10) + "K";
  } else {
    size = std::to_string(blockBytes);
  }
  return size + ":" + std::to_string(depth);
}
