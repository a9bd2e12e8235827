// The software release of the KRUV as the installation describes it: the
// version file /kruv/version.txt, a short text whose SW_VER and KRU-V lines
// give the version and the part number, and the release file
// /kruv/release.txt, of which only the modification time counts.
//
// Each call opens, reads and closes its file itself: nothing is cached, so
// a changed file is seen at the next call. The failure messages go to
// standard output directly, whatever the trace options are. A file that
// cannot be opened, is no regular file or cannot be read counts as
// missing; no failure ends the caller.
#pragma once

#include <cstdint>

#define VERSION_FILE_PATH "/kruv/version.txt"
#define RELEASE_FILE_PATH "/kruv/release.txt"

enum {
    VERSION_LINE_BUFFER = 127, // a line is scanned in pieces of at most 126 characters
};

// The whole text of the version file: on entry *length is the buffer's
// capacity; at most capacity - 1 bytes are read in one read and a NUL put
// behind them. On return *length is the bytes read plus the NUL. Without a
// readable file the buffer gets "Cannot open version file <path>\n" (cut
// to the capacity) in place of the text, nothing being printed.
void ReadVersionFile(char *text, int *length);

// Major, minor and build of the first SW_VER line, each its low 8 bits;
// 0, 0, 0 when there is none.
void ReadSoftwareVersion(uint8_t version[3]);

// The first KRU-V line's part number, cut to length - 1 characters, into
// dest (always NUL-terminated). Returns dest, or null with dest empty when
// there is none.
char *ReadPartNumber(char *dest, int length);

// The release file's modification time in seconds since the epoch; 0 when
// it does not exist or cannot be examined.
uint32_t ReadReleaseTime(void);
