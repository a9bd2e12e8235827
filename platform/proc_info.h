// The process queries of the KRUV's process file system. On the card a
// program opens /proc/<entry>/as and asks it for the executable's path name
// (the map-debug query) and for the process information; here the path is
// the target of Linux's /proc/<entry>/exe.
#pragma once

#include <cstddef>
#include <cstdint>

// The executable path (terminated, cut to `size`) and the process id of
// the process of /proc entry `entry`; a path the system marks " (deleted)"
// (the file was replaced while the process runs) is given without the mark.
// 0, or -1 when the entry is no process, the process ended or may not be
// queried.
int ProcProcessQuery(const char *entry, char *path, size_t size, int32_t *pid);
