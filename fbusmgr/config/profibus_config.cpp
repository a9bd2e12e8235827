// The Profibus stations of a configuration and their data blocks.
#include "common/trace.h"
#include "fbusmgr/config/config_errors.h"
#include "fbusmgr/config/register_map.h"
#include "fbusmgr/config/side_tables.h"

namespace
{

int direction(uint8_t identifier)
{
    return PbDirectionOf(identifier);
}

// Registers of a block (the configuration takes word blocks only).
int blockWords(uint8_t identifier)
{
    // The result counts words only because ProfibusConfigCheck refuses identifiers without bit
    // 0x40 before it goes on to the size check.
    return PbBlockUnits(identifier);
}

} // namespace

// Duplicate ids and slots are reported but the station is still recorded
// (the load fails through the messages). A thirteenth station has no room
// in the table and is refused.
int ProfibusStationCreate(uint8_t slot, uint8_t stationId)
{
    // Returns 1 only when nothing was recorded. A duplicate still returns 0, so a caller can't
    // detect it from the return value.
    ProfibusConfiguration &pb = profibusConfiguration;
    if (!pb.isActivated) {
        semanticError("Profibus Error : Unable to create profibus station if profibus isn't "
                      "activated on global section ");
        return 1;
    }
    if (pb.stationCount >= PROFIBUS_MAX_STATIONS) {
        semanticError("Profibus Error : The maximum number of profibus stations (%d) is reached",
                      PROFIBUS_MAX_STATIONS);
        return 1;
    }
    // The loop doesn't stop at the first clash, so one call can report both an id clash and a slot
    // clash, even against different stations.
    for (int i = 0; i < pb.stationCount; i++) {
        const ProfibusStation &s = pb.stations[i];
        if (s.stationId == stationId)
            semanticError("Profibus Error : The stationid:%d is already used on card:%d in slot:%d",
                          stationId, i, s.slot);
        if (s.slot == slot)
            semanticError("Profibus Error : The slot:%d is already used on card:%d with "
                          "stationID:%d",
                          slot, i, s.stationId);
    }
    ProfibusStation &s = pb.stations[pb.stationCount];
    // Resets the whole row first, because ProfibusConfigAdd uses configCount as an index and adds
    // to the word totals, so they must not carry over values from earlier use.
    s = ProfibusStation{};
    s.stationId = stationId;
    s.slot = slot;
    pb.stationCount++;
    return 0;
}

// Tests whether the block would still fit and changes nothing; ProfibusConfigAdd updates the
// totals later. A block that fills a limit exactly is accepted.
bool ProfibusConfigCheckSize(const ProfibusStation *station, uint8_t identifier)
{
    // Station totals are kept in words and the limits in bytes, hence the doubling. With 10 input
    // words recorded, a 4-word input block gives 2 * 10 + 8 = 28 bytes to compare with
    // PROFIBUS_IMAGE_SIZE.
    int bytes = 2 * blockWords(identifier);
    if (direction(identifier) == E_PB_DIR_INPUT &&
        2 * station->inputWords + bytes > PROFIBUS_IMAGE_SIZE) {
        semanticError("Profibus Error on config %d max input reached", identifier);
        return false;
    }
    if (direction(identifier) == E_PB_DIR_OUTPUT &&
        2 * station->outputWords + bytes > PROFIBUS_IMAGE_SIZE) {
        semanticError("Profibus Error on config %d max output reached", identifier);
        return false;
    }
    // The combined limit applies in either direction, so a block that fits its own image can still
    // be refused here.
    if (2 * (station->inputWords + station->outputWords) + bytes > PROFIBUS_MAX_IO_BYTES) {
        semanticError("Profibus Error on config %d max I/O reached", identifier);
        return false;
    }
    return true;
}

// Only word blocks of one direction without the consistency bit are carried
// by the gateway.
bool ProfibusConfigCheck(const ProfibusStation *station, uint8_t identifier)
{
    // This bound keeps the configs[configCount] write in ProfibusConfigAdd inside the array, so it
    // must run before any block is stored.
    if (station->configCount >= PROFIBUS_MAX_CONFIGS) {
        semanticError("Profibus Error on config %d maximum number of config reached", identifier);
        return false;
    }
    if (!(identifier & 0x40)) {
        semanticError("Profibus Error on config %d only word config are available", identifier);
        return false;
    }
    if (identifier & 0x80) {
        semanticError("Profibus Error on config %d only Word consistency is available", identifier);
        return false;
    }
    if (direction(identifier) == E_PB_DIR_SPECIAL) {
        semanticError("Profibus Error on config %d special block type not supported", identifier);
        return false;
    }
    // Past this test the direction is input or output, which lets ProfibusConfigAdd treat
    // everything that isn't input as output.
    if (direction(identifier) == E_PB_DIR_INOUT) {
        semanticError("Profibus Error on config %d I-O block type not supported", identifier);
        return false;
    }
    return ProfibusConfigCheckSize(station, identifier);
}

// Returns the first match, or null if no station has the slot. When two stations share a slot,
// blocks go to the one created earlier.
static ProfibusStation *stationOfSlot(uint32_t slot)
{
    for (int i = 0; i < profibusConfiguration.stationCount; i++)
        if (profibusConfiguration.stations[i].slot == slot)
            return &profibusConfiguration.stations[i];
    return nullptr;
}

// Each register of the block must be defined; a register number beyond the
// last address counts as undefined and is never used as an index.
static void checkBlockRegisters(uint8_t identifier, uint32_t firstRegister)
{
    int function = direction(identifier) == E_PB_DIR_INPUT ? 3 : 6;
    // The low four bits hold the length minus one: identifier 0x53 at register 100 gives 100 + 3,
    // so registers 100 to 103 are checked. The 64-bit sum keeps a start near the top of the 32-bit
    // range from wrapping and skipping the loop.
    uint64_t last = static_cast<uint64_t>(firstRegister) + (identifier & 15);
    for (uint64_t r = firstRegister; r <= last; r++)
        if (r > MAX_REGISTER_ADDRESS || !AddressItemLookup(static_cast<uint32_t>(r), function))
            semanticError("Profibus config:%d need this address: Address: %d, Function: %d",
                          identifier, static_cast<int>(r), function);
}

// A refused block returns 1 and leaves the station unchanged. Undefined registers only produce
// messages: the block is still stored and the result is 0.
int ProfibusConfigAdd(uint32_t slot, uint8_t identifier, uint32_t firstRegister)
{
    if (!profibusConfiguration.isActivated) {
        semanticError("Profibus Error : Unable to add profibus config if profibus isn't "
                      "activated on global section ");
        return 1;
    }
    ProfibusStation *station = stationOfSlot(slot);
    if (!station) {
        semanticError("Profibus Error : A profibus station should be created for this slot");
        return 1;
    }
    if (!ProfibusConfigCheck(station, identifier))
        return 1;
    // Runs after ProfibusConfigCheck, so the direction is already known to be input or output when
    // the function number is chosen.
    checkBlockRegisters(identifier, firstRegister);
    ProfibusConfigEntry &entry = station->configs[station->configCount];
    entry.identifier = identifier;
    entry.unused = 0;
    entry.firstRegister = static_cast<uint16_t>(firstRegister);
    bool input = direction(identifier) == E_PB_DIR_INPUT;
    // These totals are what ProfibusConfigCheckSize reads for the next block, so each stored block
    // must be added to exactly one of them.
    if (input)
        station->inputWords += blockWords(identifier);
    else
        station->outputWords += blockWords(identifier);
    TraceDebug("Profibus Slot : %s %d word(s) consistency for %s \n", input ? "input" : "output",
               blockWords(identifier), "word");
    station->configCount++;
    return 0;
}
