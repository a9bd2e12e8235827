// Process queries on Linux's /proc (see proc_info.h).
#include "platform/proc_info.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int ProcProcessQuery(const char *entry, char *path, size_t size, int32_t *pid)
{
    if (size == 0 || !entry[0])
        return -1;
    // Only digits pass, so names such as "self" are refused before any path is built from them.
    for (const char *c = entry; *c; c++)
        if (!isdigit(static_cast<unsigned char>(*c)))
            return -1;
    char link[64];
    if (snprintf(link, sizeof link, "/proc/%s/exe", entry) >= static_cast<int>(sizeof link))
        return -1;
    // readlink adds no terminator, so one byte is kept back for it. A longer target is cut without
    // an error.
    ssize_t n = readlink(link, path, size - 1);
    if (n < 0)
        return -1;
    path[n] = '\0';
    static const char deleted[] = " (deleted)";
    size_t mark = sizeof deleted - 1;
    // The strict comparison keeps a path consisting of the mark alone from becoming empty.
    if (static_cast<size_t>(n) > mark && strcmp(path + n - mark, deleted) == 0)
        path[n - mark] = '\0';
    *pid = static_cast<int32_t>(strtol(entry, nullptr, 10));
    return 0;
}
