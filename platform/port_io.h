// I/O privilege and byte port access of the KRUV's processor.
//
// Port numbers reach device models instead of hardware: the VME bridge at
// 0x250-0x257 (carrying out bus cycles on the shared bus image) and the
// front panel at 0x240-0x246. Callers use the ports exactly as on the card.
#pragma once

#include <cstddef>
#include <cstdint>

enum {
    _NTO_TCTL_IO = 1, // ThreadCtl command: I/O privilege for the calling thread
};

// Grants I/O privilege (always succeeds here); returns 0 or -1.
int ThreadCtl(int cmd, void *data);

// Maps `len` ports from `io` on; returns the handle through which port p is
// reached at handle - io + p.
uintptr_t mmap_device_io(size_t len, uint64_t io);

uint8_t in8(uintptr_t port);
void out8(uintptr_t port, uint8_t value);
