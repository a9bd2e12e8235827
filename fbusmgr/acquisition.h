// Library kruv_fbusserver (fbusmgr/CMakeLists.txt).
// Data acquisition: the local copy of the rack's data that every Modbus
// and Profibus request is answered from.
//
// The getter thread fetches, every 100 ms, the 15 rack slot records from
// rackmgr and the two ZQR16 records from zqrmgr (rack output request
// 0xF31), prepares the RVT values and fetches an RVT card's tacho
// parameters when its status bit rises. The copier thread, woken after
// each cycle, copies everything into the slot images under the write lock
// of dataReadWriteMutex, publishes dataAvailable, steps the status delays
// and advances valueGeneration.
#pragma once

#include "common/rack_protocol.h"
#include "common/zqr_protocol.h"

#include <cstdint>

enum {
    ZQR_SLOT_RECORD_HEAD = ZQR_SLOT_RECORD_HEAD_SIZE, // cardType, length, slotID
    ZQR_SLOT_VALUES_SIZE = ZQR_SLOT_RECORD_DATA_SIZE, // 420 entries of 8 bytes
    ZQR_RECORD_COUNT = ZQR_CARD_COUNT,
    ZQR_REPLY_BUFFER_SIZE = 6756, // header + 2 records
    ACQUISITION_PERIOD_MS = 100,
    RVT_GST_OFFSET = 114,     // general status word in the RVT record data
    RVT_PREPARED_BYTES = 106, // the record words 0..52 that the preparation rewrites
};

// The result of one fetch: whether it succeeded, and where its records
// start in the reply buffer.
struct AcquiredDataSet {
    uint8_t valid;
    const uint8_t *records[RACK_SLOT_COUNT];
};

// The fetches of the current cycle: written by the getter's fetches and
// read by the copier, both under dataGetterMutex (fbusmgr.h).
extern AcquiredDataSet rackFetch;
extern AcquiredDataSet zqrFetch;
// valid: the rack fetch last copied. Written and read by the copier only,
// under dataGetterMutex and the write lock of dataReadWriteMutex.
extern AcquiredDataSet publishedData;
// slotStatus of the copy before; the copier's own, under the same locks.
extern uint16_t previousSlotStatus;

// IS_FULLY_COMPATIBLE of the loaded configuration as the getter last saw it
// (taken with the configuration lock, used by the fetch without it). The
// getter thread's own: it alone writes and reads it.
extern bool acquisitionFullyCompatible;

// Thread entries; neither returns.
void *dataGetterThread(void *);
void *dataCopierThread(void *);

// One getter cycle: the timed steps, the three fetches, the copier's post.
void dataGetterUpdate();

// One fetch each; 0 when it succeeded, 1 when it failed.
int getRackOutput();
int getZqrOutput();
// The tacho parameters of the RVT slots whose status bit rose; 0, or 1
// when rackmgr cannot be reached.
int get_RVT_tacho_par();

// One copy of the fetched data into the slot images.
void copySlotImages();

// Prepares the words of one RVT record's data in place: 15-bit values
// sign-extended, speed values scaled down in the compatible mode.
void prepareRvtRecord(uint8_t *data, bool fullyCompatible);
