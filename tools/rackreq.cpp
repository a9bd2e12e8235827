// rackreq [-n NAME] CODE SLOT [HEXBYTES...]
//
// Sends one rack request to a registered name (rackmgr by default) and
// prints "status=S slot=N length=L", then the reply data as hex bytes,
// 16 to a line. Exits 0 when a reply came, 2 when the name is not found,
// 1 on any other failure.
#include "common/rack_client.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

static RackReply Reply;

static void usage(void)
{
    fprintf(stderr, "usage: rackreq [-n NAME] CODE SLOT [HEXBYTES...]\n");
    exit(1);
}

static bool parseNumber(const char *text, unsigned long long max, unsigned long long *out)
{
    char *end;
    errno = 0;
    unsigned long long v = strtoull(text, &end, 0);
    if (errno || end == text || *end || v > max || text[0] == '-')
        return false;
    *out = v;
    return true;
}

// Hex bytes: pairs of hex digits, blanks, commas and "0x" prefixes ignored.
static bool parseHex(const char *text, std::vector<uint8_t> *out)
{
    std::string digits;
    for (const char *p = text; *p; p++) {
        if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
            p++;
            continue;
        }
        if (*p == ' ' || *p == ',' || *p == ':')
            continue;
        if (!isxdigit((unsigned char)*p))
            return false;
        digits += *p;
    }
    if (digits.size() % 2)
        return false;
    for (size_t i = 0; i < digits.size(); i += 2)
        out->push_back((uint8_t)strtoul(digits.substr(i, 2).c_str(), NULL, 16));
    return true;
}

int main(int argc, char **argv)
{
    const char *name = RACKMGR_NAME;
    int i = 1;
    if (i + 1 < argc && strcmp(argv[i], "-n") == 0) {
        name = argv[i + 1];
        i += 2;
    }
    if (argc - i < 2)
        usage();
    unsigned long long code, slot;
    if (!parseNumber(argv[i], 0xFFFFFFFFull, &code) || !parseNumber(argv[i + 1], 0xFFFF, &slot))
        usage();
    std::vector<uint8_t> data;
    for (int k = i + 2; k < argc; k++)
        if (!parseHex(argv[k], &data))
            usage();

    int r = RackTransact(name, (uint32_t)code, (uint16_t)slot, data.data(), (uint32_t)data.size(),
                         &Reply, RACK_MAX_REPLY);
    if (r == RACK_CLIENT_NO_SERVER) {
        fprintf(stderr, "rackreq: no server registered as %s\n", name);
        return 2;
    }
    if (r != 0) {
        fprintf(stderr, "rackreq: request failed: %s\n", strerror(errno));
        return 1;
    }
    printf("status=%d slot=%u length=%u\n", Reply.h.status, Reply.h.slot, Reply.h.length);
    for (uint32_t k = 0; k < Reply.h.length; k++)
        printf("%02x%s", Reply.data[k], (k % 16 == 15 || k + 1 == Reply.h.length) ? "\n" : " ");
    return 0;
}
