// Slot configuration files written by hand in a test's root, from the
// file layout: {u32 cardType, u32 length, data}.
#pragma once

#include "tests/support/proc.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

inline std::string SlotFileName(int slot)
{
    return "/kruv/cfg/slot" + std::to_string(slot) + ".cfg";
}

inline void WriteSlotFile(const TempRoot &root, int slot, uint32_t type,
                          const std::vector<uint8_t> &data)
{
    std::string bytes(8, '\0');
    uint32_t length = (uint32_t)data.size();
    memcpy(&bytes[0], &type, 4);
    memcpy(&bytes[4], &length, 4);
    bytes.append(data.begin(), data.end());
    root.writeFile(SlotFileName(slot), bytes);
}
