// What the fuzz harnesses share: a private root for the process, the data
// files kept beside the harnesses, a network namespace of their own, and
// the check that ends a run with a finding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Makes a fresh private root (kruv/, kruv/cfg/, tmp/, dev/name/local/) and
// points KRUV_ROOT at it, once per process; it is removed when the process
// exits. Its path.
const std::string &FuzzRoot();

// The bytes of a file below tests/fuzz/; ends the run when it is missing.
std::string FuzzDataFile(const std::string &name);

// Moves the process into a network namespace of its own with loopback up,
// so that what a harness makes a program listen on never reaches the
// machine's network; ends the run when the system allows none. Call it
// before any thread exists.
void FuzzPrivateNetwork();

// Ends the run with `what` as a finding when `condition` is false: a
// broken promise of the code under test that no sanitizer would see.
#define FUZZ_CHECK(condition, what) FuzzCheck((condition), #condition, (what), __FILE__, __LINE__)
void FuzzCheck(bool condition, const char *expression, const char *what, const char *file,
               int line);

// Writes `length` bytes to a fresh socket pair's first end, shuts its
// writing down, runs `serve` on the other end (which serve closes) and
// returns everything the first end read back until end of file. The
// reading runs in a thread of its own, so a server that answers more than
// the socket holds never blocks.
std::vector<uint8_t> FuzzExchange(const uint8_t *bytes, size_t length, void (*serve)(int fd));
