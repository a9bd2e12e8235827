// Library kruv_fbusserver (fbusmgr/CMakeLists.txt).
// The copy of a configuration file named on the command line over the
// default configuration file.
#include "fbusmgr/config_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

// Writes everything of `in` to `out`; false at the first failed read or write.
static bool copyContents(int in, int out)
{
    char buffer[4096];
    for (;;) {
        ssize_t n = read(in, buffer, sizeof buffer);
        if (n == 0)
            return true;
        if (n < 0)
            return false;
        for (ssize_t done = 0; done < n;) {
            ssize_t w = write(out, buffer + done, static_cast<size_t>(n - done));
            if (w <= 0)
                return false;
            done += w;
        }
    }
}

static bool sameFile(const struct stat &a, const char *path)
{
    struct stat b;
    return stat(path, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A source that already is the destination (under any name) is left as it
// is: opening the destination for writing would truncate the source.
int copyConfigurationFile(const char *source, const char *destination)
{
    int in = open(source, O_RDONLY);
    if (in < 0)
        return -1;
    struct stat s;
    if (fstat(in, &s) != 0 || !S_ISREG(s.st_mode)) {
        close(in);
        return -1;
    }
    if (sameFile(s, destination)) {
        close(in);
        return 0;
    }
    int out = open(destination, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0) {
        close(in);
        return -1;
    }
    bool ok = copyContents(in, out);
    ok = close(out) == 0 && ok;
    close(in);
    return ok ? 0 : -1;
}
