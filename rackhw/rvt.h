// The RVT card driver: the mailbox requests that read the card's status,
// output configuration and opaque blocks, and those that reset its alarms,
// clear its status latches and bypass a sensor. The configuration transfer,
// the tacho parameters and the debug blocks are in rvt_config.h.
//
// Every function takes the slot (0..14) first and returns 1 when done and
// 0 when it failed. Each transaction is one request, without a busy test or
// a retry; a failed transaction leaves the caller's buffer as it was. All
// of it runs in rackmgr's single loop, which owns the card's mailbox.
#pragma once

#include "rackhw/rvt_types.h"

#include <cstdint>

// Request word values of the RVT mailbox.
enum RvtRequestCode {
    E_RVT_REQ_WRITE_STD_CFG = 1,
    E_RVT_REQ_WRITE_FILTER = 2, // 2-5: filter blocks 1-4
    E_RVT_REQ_WRITE_HEADER = 6,
    E_RVT_REQ_READ_STD_CFG = 7,
    E_RVT_REQ_READ_FILTER = 8, // 8-11: filter blocks 1-4
    E_RVT_REQ_READ_HEADER = 12,
    E_RVT_REQ_DOWNLOAD_END = 14,
    E_RVT_REQ_17 = 17,
    E_RVT_REQ_18 = 18,
    E_RVT_REQ_READ_STATUS = 19,
    E_RVT_REQ_DEBUG_READ = 20,
    E_RVT_REQ_DEBUG_WRITE = 21,
    E_RVT_REQ_READ_OUTPUT_CFG = 24,
    E_RVT_REQ_CLR_STATUS_LATCH = 25,
    E_RVT_REQ_ALARM_RESET = 26,
    E_RVT_REQ_28 = 28,
    E_RVT_REQ_SENSOR_BYPASS = 29,
};

// Answer values (masked answer word). Any other value, and 0 after the
// wait, mean failure.
enum RvtAnswer {
    E_RVT_ANS_ACK = 1,
    E_RVT_ANS_BUSY = 4,
    E_RVT_ANS_DATA = 6,
    E_RVT_ANS_LATCH_CLEARED = 7,
    E_RVT_ANS_ALARM_RESET_DONE = 12,
    E_RVT_ANS_BYPASS_DONE = 14,
};

// Words of the answers read from the data area.
enum {
    RVT_STATUS_WORDS = 22,
    RVT_OUTPUT_CFG_WORDS = 142,
    RVT_REQ17_WORDS = 9,
    RVT_REQ18_WORDS = 15,
    RVT_REQ28_WORDS = 1,
};

int ReadStatus_RVT(int slot, uint16_t buffer[RVT_STATUS_WORDS]);
int ReadOutputCfg_RVT(int slot, uint16_t buffer[RVT_OUTPUT_CFG_WORDS]);
int ReadReq17_RVT(int slot, uint16_t buffer[RVT_REQ17_WORDS]);
int ReadReq18_RVT(int slot, uint16_t buffer[RVT_REQ18_WORDS]);
int ReadReq28_RVT(int slot, uint16_t buffer[RVT_REQ28_WORDS]);
int SetSensorBypass_RVT(int slot, uint16_t value);
int AlarmReset_RVT(int slot);
int ClrStatusLatch_RVT(int slot);

// A raw speed level as the 14-bit level of the output descriptions.
inline uint16_t RawTo14Bit_RVT(uint16_t value)
{
    return static_cast<uint16_t>(value >> 2);
}

// An output value word: the signed 15-bit value in bits 0-14 and the ERR
// flag in bit 15.
inline int RvtOutputValue(uint16_t word)
{
    return static_cast<int16_t>(static_cast<uint16_t>(word << 1)) >> 1;
}
inline int RvtOutputErr(uint16_t word)
{
    return word >> 15;
}
