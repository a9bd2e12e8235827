// The register map that the Modbus harnesses serve: modbus_map.cfg loaded
// into the process's root, slot images of every card family filled with a
// fixed pattern, and the server serving with its data available.
#pragma once

#include <cstdint>
#include <vector>

// Loads the map once per process; ends the run when it is rejected.
void FuzzServeModbusMap();

// Checks the form of one response (unit identifier first, `length`
// bytes) to `request`: a normal response of the request's function code or
// an exception {unit, fc + 0x80, code} with a code the server may give.
void FuzzCheckModbusResponse(const uint8_t *request, uint32_t requestLength,
                             const uint8_t *response, uint32_t length);
