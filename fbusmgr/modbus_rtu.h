// Library kruv_modbus (fbusmgr/CMakeLists.txt).
// The Modbus RTU slaves: one rtuThread per enabled [RTU1]..[RTU3] section
// on its serial line. A frame is {slave address, request PDU, CRC low byte,
// CRC high byte}; frames are delimited by the line's silence (the frame
// gap), checked for the slave address and the CRC and answered through
// decodeModbus, the request core the TCP server uses.
//
// For configModbus: checkRtuDevice before startRtuThread for every enabled
// section, and stopRtuThreads among the servers it stops. stopRtuThreads
// returns once every RTU thread has ended and closed its line, so the
// register map can be freed right after it.
#pragma once

#include "fbusmgr/modbus_decode.h"

#include <atomic>
#include <cstdint>

struct RTUOptions;

enum {
    RTU_FRAME_SIZE = 256, // the receive buffer
    RTU_MIN_REQUEST = 8,  // address, fc, 4 bytes, CRC: the shortest request served
    RTU_CRC_SIZE = 2,
    RTU_RESPONSE_SIZE = MODBUS_MAX_RESPONSE + RTU_CRC_SIZE,
    RTU_FAST_FRAME_GAP_US = 1750, // the frame gap above 19,200 baud
    RTU_FRAME_STOPPED = -2,       // readRtuFrame: the thread is being stopped
};

// The serial device of a section's device setting: SERIAL_A /dev/ser4,
// SERIAL_B /dev/ser5, RS and any other value /dev/ser3 (logical paths).
const char *rtuDevicePath(uint32_t device);

// 1 when the section's device opens for reading and writing (it is closed
// again at once), else 0.
int checkRtuDevice(const RTUOptions *options);

// Starts rtuThread for section `section` (0..2) with a copy of its
// settings; 0, or the thread creation's error number.
int startRtuThread(int section, const RTUOptions *options);

// Stops every running RTU thread and waits for each; harmless when none runs.
void stopRtuThreads();

// The frame gap in microseconds for the section's line settings: 1,750 us
// above 19,200 baud, else 3.5 character times.
uint32_t rtuFrameGap(const RTUOptions *options);

// The response to one received frame of `length` bytes (at most
// RTU_FRAME_SIZE), its CRC appended, in `response` (RTU_RESPONSE_SIZE
// bytes); its length, or 0 when the frame is not answered: another slave's
// address (a broadcast included), shorter than RTU_MIN_REQUEST, a bad CRC,
// or `stop` set while it waited for the rack data. The caller writes it to
// the line.
uint32_t rtuRespond(uint32_t slaveAddress, const uint8_t *frame, uint32_t length, uint8_t *response,
                    const std::atomic<bool> &stop);

// CRC-16 of the Modbus serial line (initial 0xFFFF, polynomial 0xA001).
uint16_t rtuCrc16(const uint8_t *bytes, uint32_t length);

// Appends the CRC of the `*length` bytes at `buffer`, low byte first, and
// adds 2 to *length.
void appendCrc(uint8_t *buffer, uint32_t *length);

// 1 when the last two of `length` (at least 2) bytes are the CRC of the
// others, low byte first.
int checkCrc(const uint8_t *frame, uint32_t length);
