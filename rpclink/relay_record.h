// The largest call record that a relay takes from a TCP connection.
//
// A call record is the RPC call header followed by the argument. The
// largest argument of the three programs is rvtlink's RvtConfigArg (two
// shorts and the 6,276 words of a configuration, 25,112 bytes); each
// program checks that every argument record of its own fits in it (the
// static_asserts beside its handlers). A record above the bound is no valid
// call of any program: the connection that sends one is dropped before the
// record is read, let alone decoded.
#pragma once

#include "rpclink/rvtlink/rvtlink.h"

#include <cstddef>
#include <rpc/rpc.h>

// Wire sizes of XDR items: every short, char and int is one 4-byte unit;
// an opaque of at most `max` bytes is its length unit and the bytes, padded
// to a whole unit.
constexpr size_t XdrUnits(size_t count)
{
    return count * BYTES_PER_XDR_UNIT;
}
constexpr size_t XdrOpaque(size_t max)
{
    return XdrUnits(1 + (max + BYTES_PER_XDR_UNIT - 1) / BYTES_PER_XDR_UNIT);
}

// RvtConfigArg: reserved, slot and the configuration words.
constexpr size_t RELAY_MAX_ARGUMENT =
    XdrUnits(2 + sizeof(RvtConfigArg::config) / sizeof(RvtConfigArg::config[0]));
static_assert(RELAY_MAX_ARGUMENT == 25112, "RvtConfigArg on the wire");

// The call header: xid, message type, RPC version, program, version and
// procedure, then the credential and the verifier, each a flavour, a
// length and at most MAX_AUTH_BYTES of body.
constexpr size_t RELAY_CALL_HEADER_MAX = XdrUnits(6) + 2 * (XdrUnits(2) + MAX_AUTH_BYTES);

constexpr size_t RELAY_MAX_CALL_RECORD = RELAY_CALL_HEADER_MAX + RELAY_MAX_ARGUMENT;
static_assert(RELAY_MAX_CALL_RECORD == 25952, "largest call record");
