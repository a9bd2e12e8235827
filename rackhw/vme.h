// Access to the VME bus through the KRUV's VME bridge.
#pragma once

#include <cstdint>

// I/O privilege and the mapping of the bridge ports; first hardware call.
uintptr_t Map_VME(void);
// Resets the bridge (command reset, 250 ms, command idle).
void Reset_VME(void);
// Sets up the bridge's first cycle; returns the status byte.
uint8_t Init_VME(void);
// Writes one byte into a slot's window by read-modify-write of its word.
int Write_VME8(int slot, uint32_t offset, const uint8_t *value);
