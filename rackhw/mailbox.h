// The mailbox of a card's DPRAM: the CPU writes a request code into the
// request word and waits until the card puts an answer into the answer
// word. One algorithm serves every family; the families differ in their
// busy value, their limits, their poll period and their log lines.
//
// The wait never clears the answer word: the transaction functions of each
// driver write 0 to it before a request (and, NFW, LDK and WEK, after a
// good answer).
#pragma once

#include <cstdint>

// Limits of the waits in milliseconds: while the answer reads 0 (idle) and
// while it reads the family's busy value.
enum MailboxLimit {
    RVT_MBX_IDLE_TIMEOUT = 120,
    RVT_MBX_BUSY_TIMEOUT = 1000,
    NFW_MBX_IDLE_TIMEOUT = 200,
    NFW_MBX_BUSY_TIMEOUT = 1000,
    LDK_MBX_IDLE_TIMEOUT = 120,
    LDK_MBX_BUSY_TIMEOUT = 2000,
    WEK_MBX_IDLE_TIMEOUT = 200,
    WEK_MBX_BUSY_TIMEOUT = 2000,
};

enum MailboxBusy {
    RVT_MBX_BUSY = 4,
    NFW_MBX_BUSY = 4,
    LDK_MBX_BUSY = 1,
    WEK_MBX_BUSY = 1,
};

// Request and wait: write `code` to the request word and return the masked
// answer (0 or the busy value after a time-out). When the request word
// cannot be written: RVT and NFW 0, LDK -1, WEK 0xFFFF.
int Request_RVT(int slot, uint16_t code);
int Request_NFW(int slot, uint16_t code);
int Request_LDK(int slot, uint16_t code);
int RequestMbx_WEK(int slot, uint16_t code);

// True when the answer word reads the family's busy value; a failed read
// counts as busy and is logged.
int IsBusy_NFW(int slot);
int IsBusy_LDK(int slot);
int IsBusy_WEK(int slot);
