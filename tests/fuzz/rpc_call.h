// What the RPC relay harnesses share: one call made of fuzz bytes, served
// by a relay's dispatch routine over a stream transport of the RPC library
// on a socket pair, with a stand-in for rackmgr in a thread of the process
// that answers every request as the input tells it.
//
// The input: byte 0 the procedure number, byte 1 how the stand-in answers
// (bit 0: failed status instead of 0; bits 1-2: 0, 64, 12,552 or the
// largest number of data bytes), the rest the call's argument as XDR bytes.
#pragma once

#include <rpc/rpc.h>

#include <cstddef>
#include <cstdint>

struct RelayProgram;

// Registers the stand-in for rackmgr and the program's dispatch routine;
// once per process.
void FuzzRelayStart(const RelayProgram *program);

// One call of the input to the program; the reply must be one record (of
// one or more fragments) with the call's transaction identifier.
void FuzzRelayCall(const RelayProgram *program, const uint8_t *data, size_t size);

// The entry points of the harness of `program`, a RelayProgram.
#define FUZZ_RELAY_HARNESS(program)                                                                \
    extern "C" int LLVMFuzzerInitialize(int *, char ***)                                           \
    {                                                                                              \
        FuzzRelayStart(&(program));                                                                \
        return 0;                                                                                  \
    }                                                                                              \
    extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)                        \
    {                                                                                              \
        FuzzRelayCall(&(program), data, size);                                                     \
        return 0;                                                                                  \
    }
