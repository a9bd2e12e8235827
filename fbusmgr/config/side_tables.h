// The records of a configuration besides the register map: the [GLOBAL],
// [TCP] and [RTU1]..[RTU3] settings, the Profibus stations with their data
// blocks, the watchdog's process list, the value-freeze table with its
// periodic step, the heartbeat table and the status-delay list.
//
// Filled by the parser while a configuration loads; reset by
// freeConfiguration and initConfiguration (register_map.h); read by the
// servers afterwards. A load stops every server thread (Modbus TCP and RTU,
// the Profibus gateway, the process watchdog) before it frees them, and
// holds the server's configuration lock for writing while it frees and
// fills them; the timed steps (value freeze, heartbeats, status delays) read
// them only under that lock's read side. Once loaded they change only in
// two places: the value-freeze entries' reference and time in the getter's
// step, under the register engine's lock, and the process list's pids in
// the watchdog thread, which alone reads them.
#pragma once

#include "common/profibus_board.h"

#include <cstdint>

struct LinkedList;
struct RhsItem;
struct ConstantItem;
struct HeartbeatItem;

struct GlobalOptions {
    uint32_t defaultFloatOrder; // DataType 4..7, default 6 (FM1)
    uint32_t defaultLongOrder;  // DataType 8..11, default 8 (LB)
    uint32_t isFullyCompatible; // on when not 0; default 418, the setting stores 1 or 0
    uint32_t healthTime;        // ms, default 10,000
    LinkedList *processList;    // of ProcessItem
};

enum { PROCESS_NAME_SIZE = 32, PROCESS_LIST_MAX = 16 };

struct ProcessItem {
    char name[PROCESS_NAME_SIZE];
    int32_t pid; // -1 until the watchdog finds the process
};

struct TCPOptions {
    uint32_t enable; // token YES 417 or NO 418
    uint32_t port;   // 1..65535, default 502
};

enum RtuDevice : uint32_t {
    E_RTU_DEVICE_SERIAL_A = 0,
    E_RTU_DEVICE_SERIAL_B = 1,
    E_RTU_DEVICE_RS = 2,
};

enum RtuParity : uint32_t {
    E_PARITY_NONE = 0,
    E_PARITY_ODD = 1,
    E_PARITY_EVEN = 2,
};

struct RTUOptions {
    uint32_t enable;       // token YES 417 or NO 418 (default NO)
    uint32_t slaveAddress; // 1..247, default 1
    uint32_t device;       // RtuDevice, default RS
    uint32_t speed;        // baud, default 19,200
    uint32_t parity;       // RtuParity, default even
    uint32_t stopBits;     // default 1
    uint32_t dataBits;     // default 8
    uint32_t isRtsManaged; // 1 or 0, default 1
};

enum { RTU_SECTION_COUNT = 3 };

enum {
    PROFIBUS_MAX_STATIONS = 12,
    PROFIBUS_MAX_CONFIGS = PB_MAX_BLOCK_IDS,
    PROFIBUS_MAX_IO_BYTES = 400,
};

struct ProfibusConfigEntry {
    uint8_t identifier; // DP identifier byte
    uint8_t unused;
    uint16_t firstRegister;
};

struct ProfibusStation {
    uint8_t state; // gateway state, 0 when created
    uint8_t stationId;
    uint8_t slot;
    uint8_t inputWords;
    uint8_t outputWords;
    uint8_t configCount;
    ProfibusConfigEntry configs[PROFIBUS_MAX_CONFIGS];
};

struct ProfibusConfiguration {
    uint8_t isActivated; // 1 on, 0 off
    uint8_t stationCount;
    ProfibusStation stations[PROFIBUS_MAX_STATIONS];
};

enum { VALUE_FREEZE_TABLE_SIZE = 5 };

struct ValueFreezeEntry {
    ConstantItem *output;    // the register's item: 1 while the value is frozen
    RhsItem *valueRegister;  // the watched register's item
    RhsItem *deltaRegister;  // the band half-width's item
    int32_t maxTime;         // seconds, above 0
    float reference;         // centre of the band
    uint64_t lastChangeTime; // ms of the last reference change
};

extern GlobalOptions globalOptions;
extern TCPOptions tcpOptions;
extern RTUOptions *rtuOptions[RTU_SECTION_COUNT]; // indexed n - 1, nullptr when absent
extern ProfibusConfiguration profibusConfiguration;
extern ValueFreezeEntry valueFreezeTable[VALUE_FREEZE_TABLE_SIZE];
extern int32_t valueFreezeCount;
extern LinkedList *statusDelayList; // of StatusDelayItem, not owned through the list

// The heartbeat registers of the configuration, in their order; the
// register engine steps them (fbusmgr/heartbeat.h). The table refers to the
// items without owning them.
enum { HEARTBEAT_TABLE_SIZE = 5 };
extern HeartbeatItem *heartbeatTable[HEARTBEAT_TABLE_SIZE];
extern int32_t heartbeatCount;

// Empties the heartbeat table (before a configuration is loaded).
void resetHeartbeats();

// Enters a heartbeat; 0, or 1 when the table is full.
int addHeartbeat(HeartbeatItem *item);

// The record of [RTU<n>], n 1..3, created with its defaults at the first
// call; nullptr for another n or when it cannot be allocated.
RTUOptions *RtuOptionsGet(int32_t n);

// Appends a process name; 0, or 1 when it is refused (configuration error).
int ProcessListAdd(const char *name);

// Appends a Profibus station; 0, or 1 when it is refused.
int ProfibusStationCreate(uint8_t slot, uint8_t stationId);

// Adds a data block to the station of `slot`; 0, or 1 when it is refused.
int ProfibusConfigAdd(uint32_t slot, uint8_t identifier, uint32_t firstRegister);

// True when the block may be added to the station.
bool ProfibusConfigCheck(const ProfibusStation *station, uint8_t identifier);

// True when the block keeps the station's images within their sizes.
bool ProfibusConfigCheckSize(const ProfibusStation *station, uint8_t identifier);

// Enters a value-freeze register; 0, or 1 when the table is full.
int ValueFreezeTableAdd(ConstantItem *output, RhsItem *valueRegister, RhsItem *deltaRegister,
                        int32_t maxTime);

// One value-freeze step over every entry (the data getter, every 100 ms).
void updateValueFreeze();

// Empties the side tables (part of freeConfiguration).
void sideTablesFree();

// Sets the side tables to their defaults (part of initConfiguration);
// 0, or -1 when a list cannot be allocated.
int sideTablesInit();
