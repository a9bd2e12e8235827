// Loading a field-bus configuration file with the configuration language:
// the part of the server's configuration load that belongs to the
// language (error file, counters, scanner, parser, verdict, summary).
//
// One load at a time, on the loading thread, while nothing reads the
// register map: the load frees the previous configuration.
#pragma once

#include <cstdio>

enum {
    E_CONFIG_LOAD_UNREADABLE = -2, // a read error or no memory for the file; nothing loaded
    E_CONFIG_LOAD_NO_FILE = -1,    // the configuration file cannot be opened
    E_CONFIG_LOAD_REJECTED = 0,    // syntax or configuration errors; nothing loaded
    E_CONFIG_LOAD_ACCEPTED = 1,    // the configuration is loaded
};

// A check run after the parse, before the verdict (the server passes its
// Profibus check); it appends its own lines to the error file
// and returns false to reject the load. nullptr: no check.
typedef bool (*ConfigFinalCheck)();

// Loads an open configuration file: frees the previous configuration and
// sets the defaults, creates the error file empty, parses the file from its
// start with the line counter at 1, closes the error file, runs the final
// check. Accepted when the parse returned 0, no configuration error was
// reported and the check passed; otherwise the partial configuration is
// freed and the error summary is appended to the error file. The error
// counters must have been reset by the caller (configErrorsReset) before
// it opened the file. The file is left open. *parseResult (if given)
// receives the parser's result. A file the scanner cannot read whole is not
// parsed: E_CONFIG_LOAD_UNREADABLE, with the previous configuration freed.
int configLoadOpenFile(FILE *file, ConfigFinalCheck finalCheck, int *parseResult);

// The whole load of the file at `path`: resets the error counters, opens
// the file (E_CONFIG_LOAD_NO_FILE, with nothing freed, when it cannot be
// opened), loads it as above and closes it.
int configLoadFile(const char *path, ConfigFinalCheck finalCheck, int *parseResult);
