// A network namespace of the test's own, for tests of programs that listen
// on a fixed port: the port is then free whatever else runs on the machine.
#pragma once

#include <string>

// Moves the calling thread, and every program it starts afterwards, into a
// new network namespace with its loopback interface up: as root a plain
// network namespace, else one inside a user namespace of its own (which
// needs a single-threaded process). False, with the reason in *why, when
// the system allows neither.
bool EnterPrivateNetwork(std::string *why);
