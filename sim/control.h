// The control sockets of the simulators: one SOCK_SEQPACKET record per
// command (the words NUL-separated), one record back (a result byte,
// SIM_CMD_OK or SIM_CMD_ERROR, then the reply text). racksim serves one at
// SIM_CONTROL_PATH, each simulated ZQR16 card one of its own.
#pragma once

#include <string>

// Logical path of racksim's socket (under KRUV_ROOT).
#define SIM_CONTROL_PATH "/dev/racksim.ctl"

// Results of a command (the result byte of the reply).
enum SimCommandResult {
    SIM_CMD_OK = 0,      // done; the reply text (may be empty) goes to the caller
    SIM_CMD_ERROR = 1,   // failed; the reply text says why
    SIM_CMD_UNKNOWN = 2, // not a verb of a card family (racksim's hooks)
};

enum {
    SIM_CONTROL_MAX = 65536, // largest command or reply record
};

// Runs one command; returns the result byte and fills the reply text.
typedef int SimControlHandler(int argc, char **argv, std::string *reply);

// Sends one command to the racksim of this system instance. Returns the
// result byte, or -1 when racksim cannot be reached (errno tells why).
int SimControlSend(int argc, char **argv, std::string *reply);
// The same to the simulator serving the socket at the logical path.
int SimControlSendTo(const char *path, int argc, char **argv, std::string *reply);

// Binds a control socket at the logical path (non-blocking), replacing
// one left by an earlier run; -1 on failure.
int SimControlOpen(const char *path);
// Serves one waiting connection of a control socket: one command in, one
// reply out.
void SimControlServe(int listenFd, SimControlHandler *handler);
