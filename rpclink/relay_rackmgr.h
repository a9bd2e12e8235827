// The relays' side of the rack request protocol: one request to rackmgr
// per call through the shared rack client, and bounded reads of its reply.
//
// The reply buffer is static and reused by every call. It is cleared
// before each exchange and every read below is cut to the `length` data
// bytes that the reply carries (zeros beyond), so a result is built only
// from the reply of its own call.
#pragma once

#include "common/rack_protocol.h"

#include <cstddef>
#include <cstdint>
#include <functional>

// The reply of the current call (the relay's one thread, no lock).
extern RackReply RelayReply;

// What a handler traces of its request: called once rackmgr's name has
// given a connection, before the request is sent, so that a call that
// finds no rackmgr traces nothing of a request it never sent.
using RelayRequestTrace = std::function<void()>;

// Sends request `code` for `slot` with `length` data bytes to rackmgr and
// waits for the reply. False when rackmgr is not registered or the
// exchange failed (the reply then carries nothing); the connection is
// closed on every path.
bool RelayExchange(uint32_t code, uint16_t slot, const void *data, uint32_t length,
                   const RelayRequestTrace &trace = nullptr);

// The exchange of one call for its result record: with a reply, `status`
// and `slot` become the reply's (the status cut to 16 bits); without one,
// `status` becomes the program's no-rackmgr status and the program's
// not-found line is written (through the trace when `traced`, else to
// standard error). True when a reply came.
bool RelayRequest(short *status, short *slot, bool traced, uint32_t code, uint16_t requestSlot,
                  const void *data, uint32_t length, const RelayRequestTrace &trace = nullptr);

// The reply's status, cut to the 16 bits of a result record, and its slot.
short RelayStatus();
short RelaySlot();

// Reply data bytes from `offset` on (0 when the reply is shorter).
uint32_t RelayCarried(uint32_t offset);

// Where the reply data from `offset` on start (for a result that points
// into the reply; read no more than RelayCarried(offset) bytes there).
char *RelayData(uint32_t offset);

// Little-endian words of the reply data; 0 beyond the reply.
uint16_t RelayU16(uint32_t offset);
uint32_t RelayU32(uint32_t offset);

// A length field at `offset` followed by that many bytes, as the NFW,
// WEKMON, DPRAM and DAU replies carry it: the length cut to the bytes that
// follow it in the reply.
uint32_t RelayCountAt(uint32_t offset, uint32_t dataOffset);

// Fills `count` result words from the reply words starting at `offset`;
// words beyond the reply are 0.
void RelayWords(short *words, size_t count, uint32_t offset);

// Copies up to `size` reply bytes from `offset` into `record`; the rest of
// the record is zeroed.
void RelayCopy(void *record, size_t size, uint32_t offset);

// A request message of a u32 length and the client's bytes (NfwMessage,
// WekmonMessage) built in `message`. Returns the message's size.
uint32_t RelayLengthMessage(uint8_t *message, const char *bytes, uint32_t length);

// The request fields msg, slot, len and val of such a message.
void RelayTraceLengthMessage(uint32_t code, short slot, const char *bytes, uint32_t length);

// The first byte of an opaque as the trace lines show it (0 when empty).
int RelayFirstByte(const char *data, unsigned length);
