// The reader of the version and release files.
//
// The two parsed lines follow the scan formats " SW_VER : %d . %d ; %d" and
// " KRU-V : %s": a blank matches any run of white space, none included; a
// number is an optionally signed run of decimal digits (its value taken
// modulo 2^32, so no digit string overflows); the part number is a run of
// non-blank characters. What follows the last conversion does not matter.
#include "common/version_file.h"

#include "platform/kruv_root.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

void SkipBlanks(const char *&p)
{
    while (isspace(static_cast<unsigned char>(*p)))
        p++;
}

// A blank of the format, then the literal text.
bool Literal(const char *&p, const char *text)
{
    SkipBlanks(p);
    size_t n = strlen(text);
    if (strncmp(p, text, n) != 0)
        return false;
    p += n;
    return true;
}

// A %d conversion: leading white space, an optional sign, at least a digit.
bool Number(const char *&p, uint32_t *value)
{
    SkipBlanks(p);
    const char *q = p;
    bool negative = *q == '-';
    if (*q == '+' || *q == '-')
        q++;
    if (!isdigit(static_cast<unsigned char>(*q)))
        return false;
    uint32_t v = 0;
    for (; isdigit(static_cast<unsigned char>(*q)); q++)
        v = v * 10 + static_cast<uint32_t>(*q - '0');
    *value = negative ? 0u - v : v;
    p = q;
    return true;
}

bool ScanSoftwareVersion(const char *line, uint8_t version[3])
{
    const char *p = line;
    uint32_t major, minor, build;
    if (!Literal(p, "SW_VER") || !Literal(p, ":") || !Number(p, &major) || !Literal(p, ".") ||
        !Number(p, &minor) || !Literal(p, ";") || !Number(p, &build))
        return false;
    version[0] = static_cast<uint8_t>(major);
    version[1] = static_cast<uint8_t>(minor);
    version[2] = static_cast<uint8_t>(build);
    return true;
}

// The part number's start and length inside the line.
bool ScanPartNumber(const char *line, const char **start, size_t *length)
{
    const char *p = line;
    if (!Literal(p, "KRU-V") || !Literal(p, ":"))
        return false;
    SkipBlanks(p);
    const char *end = p;
    while (*end && !isspace(static_cast<unsigned char>(*end)))
        end++;
    if (end == p)
        return false;
    *start = p;
    *length = static_cast<size_t>(end - p);
    return true;
}

// The version file opened for reading, or -1. Only a regular file counts:
// a directory or a device at the path is no version file (and a FIFO
// without a writer must not block the caller).
int OpenVersionFile(void)
{
    std::string path = KruvPath(VERSION_FILE_PATH);
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd < 0)
        return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return -1;
    }
    return fd;
}

// Runs `scan` on the version file piece by piece (a line longer than the
// buffer is tried in pieces) until it matches; false at the end of the
// file, or when the file cannot be opened or read (which is printed).
template <typename Scan> bool FindLine(Scan scan)
{
    int fd = OpenVersionFile();
    FILE *f = fd < 0 ? nullptr : fdopen(fd, "r");
    if (!f) {
        if (fd >= 0)
            close(fd);
        printf("Cannot open version file %s\n", VERSION_FILE_PATH);
        return false;
    }
    char line[VERSION_LINE_BUFFER];
    bool found = false;
    while (!found && fgets(line, sizeof line, f))
        found = scan(line);
    if (!found && ferror(f))
        printf("Cannot open version file %s\n", VERSION_FILE_PATH);
    fclose(f);
    return found;
}

} // namespace

void ReadVersionFile(char *text, int *length)
{
    int capacity = *length;
    if (capacity <= 0) {
        *length = 0;
        return;
    }
    int fd = OpenVersionFile();
    ssize_t n = fd < 0 ? -1 : read(fd, text, static_cast<size_t>(capacity - 1));
    if (fd >= 0)
        close(fd);
    if (n < 0) {
        snprintf(text, static_cast<size_t>(capacity), "Cannot open version file %s\n",
                 VERSION_FILE_PATH);
        *length = static_cast<int>(strlen(text)) + 1;
        return;
    }
    text[n] = '\0';
    *length = static_cast<int>(n) + 1;
}

void ReadSoftwareVersion(uint8_t version[3])
{
    uint8_t found[3] = {0, 0, 0};
    if (!FindLine([&](const char *line) { return ScanSoftwareVersion(line, found); }))
        printf("No SW_VER found in file %s \n", VERSION_FILE_PATH);
    memcpy(version, found, sizeof found);
}

char *ReadPartNumber(char *dest, int length)
{
    if (length <= 0)
        return nullptr;
    memset(dest, 0, static_cast<size_t>(length));
    size_t limit = static_cast<size_t>(length) - 1;
    bool found = FindLine([&](const char *line) {
        const char *start;
        size_t n;
        if (!ScanPartNumber(line, &start, &n))
            return false;
        memcpy(dest, start, n < limit ? n : limit);
        return true;
    });
    if (!found) {
        printf("No P/N found in file %s \n", VERSION_FILE_PATH);
        return nullptr;
    }
    return dest;
}

uint32_t ReadReleaseTime(void)
{
    std::string path = KruvPath(RELEASE_FILE_PATH);
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return 0;
    return static_cast<uint32_t>(st.st_mtime);
}
