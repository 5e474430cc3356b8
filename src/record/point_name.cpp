/*
 * Writes the block size in the largest unit that divides it exactly, so no size is rounded.
 */
#include "record/point_name.h"

std::string NamePoint(std::uint32_t blockBytes, std::uint32_t depth) {
  std::string size;
  // Zero would pass the remainder test and print as "0M"; excluded here, it prints as "0".
  if (blockBytes != 0 && blockBytes % (1u << 20) == 0) {
    size = std::to_string(blockBytes >> 20) + "M";
  } else if (blockBytes != 0 && blockBytes % (1u << 10) == 0) {
    size = std::to_string(blockBytes >> 10) + "K";
  } else {
    size = std::to_string(blockBytes);
  }
  return size + ":" + std::to_string(depth);
}
