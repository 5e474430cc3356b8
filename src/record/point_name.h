// A point's name as the options write it, which the profiles, the reports
// and a saved run's rows share.
#pragma once

#include <cstdint>
#include <string>

// "1M:8", "4K:32", "1536:1": a point as the options write it.
std::string NamePoint(std::uint32_t blockBytes, std::uint32_t depth);
