// The simulated Profibus boards (Kandrel and Molex): what both share.
// A board runs the Profibus-DP slave side in its own firmware; racksim
// stands in for that firmware and for the Profibus master on the other
// side of the board, whose output data `pb-out` sets (they reach the
// board's output area while the board exchanges data) and whose view of
// the input area `pb-in` shows.
//
// Only racksim's one thread touches this state.
#pragma once

#include "sim/firmware.h"

#include <cstdint>
#include <string>

// Insert codes of the boards: sim keys only, never seen on the bus (a
// Kandrel board's word 0 holds its ident bytes, a Molex board has none).
enum : uint16_t {
    SIM_TYPE_KANDREL = 0xFB01,
    SIM_TYPE_MOLEX = 0xFB02,
};

namespace simpb
{

enum {
    AREA_SIZE = 244,
    BOOT_MS = 20,    // from a firmware start (or a board start) to ready
    COMMAND_MS = 10, // a Molex command takes this long
};

// Faults a test can inject (pb-fault SLOT NAME on|off).
struct Faults {
    bool noStart;   // the firmware never comes up
    bool semaTaken; // the board keeps its output semaphore odd
    bool pull;      // the board is pulled at the CPU's next input write
};

// What differs between the two boards for the shared verbs.
struct BoardVerbs {
    const char *name; // "Kandrel", "Molex"
    // The master's output data into the output area from byte 0.
    void (*writeOutputs)(int slot, const uint8_t *bytes, int count);
    // The first `count` bytes of the input area.
    void (*readInputs)(int slot, uint8_t *bytes, int count);
    // pb-info: name=value words of what the board was given.
    std::string (*info)(int slot);
    Faults *(*faults)(int slot);
};

// pb-out, pb-in, pb-fault and pb-info for the board in `slot`;
// SIM_CMD_UNKNOWN for any other verb.
int Command(const BoardVerbs &board, int slot, int argc, char **argv, std::string *reply);

// The verbs' help lines, shown once for both boards.
extern const char *const HELP;

// The identifier bytes as hex words: "51 61".
std::string HexBytes(const uint8_t *bytes, int count);

} // namespace simpb
