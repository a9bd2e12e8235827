// Library kruv_modbus (fbusmgr/CMakeLists.txt).
// Modbus request processing: one request in, one response out, against the
// register map of the loaded configuration.
//
// Transport-free: the TCP server and the RTU slaves hand over the request
// starting with the unit identifier (no MBAP header, no CRC) together with
// the number of bytes that belong to it, and send back the response built
// here. Callers hold dataReadWriteMutex for reading around decodeModbus; the
// register items, the command state and valueGeneration are written under
// the register engine's lock inside.
#pragma once

#include <cstdint>

struct AddressItem;
struct CommandItem;

enum {
    MODBUS_MAX_REQUEST = 255,  // unit identifier and PDU
    MODBUS_MAX_RESPONSE = 253, // unit identifier, fc, byte count, 250 data bytes
    MODBUS_EXCEPTION_LENGTH = 3,
    MODBUS_MAX_READ_BITS = 2000,
    MODBUS_MAX_READ_REGISTERS = 125,
    MODBUS_MAX_WRITE_BITS = 1968,
    MODBUS_MAX_WRITE_REGISTERS = 123,
};

// Number of rack slots with command state.
enum { MODBUS_COMMAND_SLOTS = 15 };

// Set per slot when a tacho value was written and not yet sent; written and
// cleared by the Modbus writes under the register engine's lock.
extern uint8_t newTachoValues[MODBUS_COMMAND_SLOTS];

// Evaluates the request (`requestLength` bytes from the unit identifier on)
// into `response` (MODBUS_MAX_RESPONSE bytes) and *responseLength. Returns 0
// with the normal response, or the exception code with the 3-byte exception
// response {unit id, fc + 0x80, code} already built. A request shorter than
// its function code needs, or whose byte count does not match its quantity
// or its body, gets exception 3 without touching any register.
uint32_t decodeModbus(const uint8_t *request, uint32_t requestLength, uint8_t *response,
                      uint32_t *responseLength);

// 0, or the exception for the function code, quantity and start address:
// 3 for a quantity out of the function's limits, 2 for addresses beyond
// 65,534, 1 for an unknown function.
uint32_t checkModbusRequest(uint32_t fc, uint32_t quantity, uint32_t start);

// Register space of a function code: 15 -> 5, 16 -> 6, others unchanged.
uint32_t fcToSpace(uint32_t fc);

// The read (fc 1-4) and write (fc 5, 6, 15, 16) halves of decodeModbus; the
// request has been checked for its length already.
uint32_t decodeReadModbus(const uint8_t *request, uint8_t *response, uint32_t *responseLength);
uint32_t decodeWriteModbus(const uint8_t *request, uint8_t *response, uint32_t *responseLength);

// Appends one value of `dataType` to a read response: a word high byte
// first, or one bit packed least significant first. 0, or 6 for a type
// above 12.
uint32_t addValueToResponse(uint32_t dataType, uint16_t value, uint8_t **position,
                            uint32_t *bitIndex);

// Applies a write of `value` to the command register `reg`; 0, or 6 for an
// unknown command. Commands that reach the rack are sent from here.
uint32_t setCommandItem(CommandItem *item, uint32_t reg, uint16_t value);

// Sends the command's requests to rackmgr and waits for each reply without
// examining it; 1, or 0 when rackmgr cannot be reached.
int executeCommand(const CommandItem *item, const void *data);
