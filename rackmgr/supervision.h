// The supervision of the RVT and LDK cards, run for every slot of the two
// families on each 100 ms tick: it keeps the slot's card data current
// (newest ring record, else the card's status once a second), notices a
// restart or a new configuration, keeps the slot file and the card's
// running configuration consistent, gives a card that waits for a
// configuration or stays stopped for more than 30 s the file's one, and
// reads the output configuration once per configuration.
//
// The algorithm is one for both families; a SupervisedFamily table holds
// what differs (record layouts, tests, configuration transfer).
#pragma once

#include "rackmgr/slot_table.h"

#include <cstdint>

enum {
    STATUS_FALLBACK_MS = 1000, // a status read at most once a second without records
    STOPPED_TOO_LONG_MS = 30000,
    CHECK_DONE = 2, // last_check after a comparison or reconfiguration
};

// The condition of a card, from its last record or status.
enum CardCondition {
    CARD_STOPPED,
    CARD_WAITING, // waiting for a configuration
    CARD_NEITHER, // RVT not ready; LDK states 3 and 6
    CARD_RUNNING,
};

// The fields that the supervision keeps in each family's card data.
enum SupervisionField {
    FIELD_STOPPED_SINCE, // stopped_since_ms
    FIELD_LAST_CHECK,    // last_check
    FIELD_CHANGED_BY_SELF,
    FIELD_OUTPUT_CFG_OK,
};

struct SupervisedFamily {
    uint32_t cardType; // 510 or 550, also the slot file's type
    const char *name;  // "RVT", "LDK" in the trace lines
    void (*poll)(int slot);
    bool (*statusOk)(int slot);
    CardCondition (*condition)(int slot);
    // The supervision's own fields of the slot's card data.
    uint64_t (*get)(int slot, SupervisionField field);
    void (*set)(int slot, SupervisionField field, uint64_t value);
    // Compares the running duration and the configuration start time with
    // the last seen; on a change stores and traces them and returns true.
    bool (*configChanged)(int slot);
    int (*allowsReconfig)(int slot);
    // Reads the card's running configuration into RunningConfigBuffer;
    // false when it could not be read. `length` is the file length it makes.
    bool (*readRunning)(int slot, uint32_t *length);
    // Writes `length` file bytes from `data` (a slot file's data) to the card.
    void (*writeConfig)(int slot, uint8_t *data, uint32_t length);
    bool (*outputCfgReadable)(int slot);
    // Reads the output configuration, sets output_cfg_ok and builds the
    // slot's output descriptions (the caller traces and prints them).
    void (*readOutputCfg)(int slot);
};

extern const SupervisedFamily RvtSupervision;
extern const SupervisedFamily LdkSupervision;

// One tick of a card's supervision.
void SuperviseCard(const SupervisedFamily &family, int slot, int reconfigAllowed);
// The configuration check after a change the card made itself; returns 2.
int CheckRunningConfig(const SupervisedFamily &family, int slot, int reconfigAllowed,
                       int cardAllows);

void Poll_RVT(int slot);
void Poll_LDK(int slot);
int CheckRunningConfig_RVT(int slot, int reconfigAllowed, int cardAllows);
int CheckRunningConfig_LDK(int slot, int reconfigAllowed, int cardAllows);
