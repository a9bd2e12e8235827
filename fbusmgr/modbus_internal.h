// Library kruv_modbus (fbusmgr/CMakeLists.txt).
// Helpers shared by the Modbus request processing files.
#pragma once

#include "fbusmgr/config/register_map.h"

#include <cstdint>

// Big-endian 16-bit word at p.
inline uint16_t modbusWord(const uint8_t *p)
{
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

// The entry at `reg` of register space `space`, or nullptr.
inline AddressItem *modbusEntry(uint32_t space, uint32_t reg)
{
    return reg < ADDRESS_SPACE_SIZE ? addressSpaces[space]->items[reg] : nullptr;
}

// The word order a 32-bit register is served in: F and L take the default
// orders of the configuration.
uint32_t modbusRegisterOrder(const AddressItem *entry);

// The register engine's lock, taken around every write of an item, of the
// command state and of valueGeneration, and around a read that evaluates
// (a read answered from the values cached for its generation takes none).
void modbusLockItems();
void modbusUnlockItems();
