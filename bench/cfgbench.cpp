// Configuration load benchmark: generates field-bus configurations of a
// given number of lines (constants, card values of RVT4 and LDK8 cards,
// float and scaled registers, bit variables and the registers that read
// them, comments), loads each with the configuration loader as the server
// does, and prints the load time and rate, and those of the scanner alone.
// Each figure is the middle one of RUNS runs (the machine may be shared).
//   cfgbench [-r RUNS] [LINES...]      (default: 5 runs of 10000 and 40000)
// Output, one line per size:
//   "lines=N bytes=B load_ms=T load_MBps=R scan_ms=T scan_MBps=R tokens=K us_per_line=U"
#include "fbusmgr/config/loader.h"
#include "fbusmgr/config/register_map.h"
#include "fbusmgr/config/scanner.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

const char *const header = "[RTU1]\nENABLE = NO\n[TCP]\nENABLE = YES\nPORT = 1502\n"
                           "[GLOBAL]\nIS_FULLY_COMPATIBLE = NO\n[MAPPING]\n";
enum { HEADER_LINES = 8 };

// The statement of mapping line i; the address counters of spaces 2, 3, 4.
std::string mappingLine(int i, int *bits, int *holding, int *input)
{
    int k = i / 10 % 4 + 1, o = i / 40 % 2 + 1;
    char line[96];
    switch (i % 10) {
    case 0:
    case 1:
        snprintf(line, sizeof line, "%d:3:U = %d", (*holding)++, i % 65536);
        break;
    case 2:
        snprintf(line, sizeof line, "/ block %d: card values", i / 10);
        break;
    case 3:
    case 4:
        snprintf(line, sizeof line, "%d:4:U = SLOT3:RVT4:C%d:O%d:V", (*input)++, k, o);
        break;
    case 5:
        snprintf(line, sizeof line, "%d:3:U:0.0:250.0 = SLOT4:LDK8:C%d:V", (*holding)++, k);
        break;
    case 6:
        snprintf(line, sizeof line, "%d:3:F = slot4:ldk8:c%d:v", *holding, k + 4);
        *holding += 2;
        break;
    case 7:
        snprintf(line, sizeof line, "$alarm%d = SLOT3:RVT4:C%d:O%d:A+", i, k, o);
        break;
    case 8:
        snprintf(line, sizeof line, "$clear%d = NOT($alarm%d)", i, i - 1);
        break;
    default:
        snprintf(line, sizeof line, "%d:2:B = $clear%d", (*bits)++, i - 1);
        break;
    }
    return std::string(line) + "\n";
}

std::string generate(int lines)
{
    std::string text = header;
    int bits = 0, holding = 0, input = 0;
    for (int i = 0; i < lines - HEADER_LINES; i++)
        text += mappingLine(i, &bits, &holding, &input);
    return text;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double millisSince(Clock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// One load of the file as the server makes it; false when it is refused.
bool timeLoad(const std::string &path, double *ms)
{
    auto t0 = Clock::now();
    int result = configLoadFile(path.c_str(), nullptr, nullptr);
    *ms = millisSince(t0);
    return result == E_CONFIG_LOAD_ACCEPTED;
}

// The scanner alone over the same text: every token up to the end.
double timeScan(const std::string &text, long *tokens)
{
    auto t0 = Clock::now();
    scannerRestartText(text.data(), text.size());
    long n = 0;
    while (yylex() != 0)
        n++;
    scannerRelease();
    *tokens = n;
    return millisSince(t0);
}

// A private root for the error file that every load writes.
std::string makeRoot()
{
    char pattern[] = "/tmp/kruv-cfgbench.XXXXXX";
    if (!mkdtemp(pattern))
        return "";
    std::string root = pattern;
    mkdir((root + "/tmp").c_str(), 0755);
    setenv("KRUV_ROOT", root.c_str(), 1);
    return root;
}
} // namespace

int main(int argc, char **argv)
{
    int runs = 5, first = 1;
    if (argc > 2 && !strcmp(argv[1], "-r")) {
        runs = atoi(argv[2]);
        first = 3;
    }
    std::vector<int> sizes;
    for (int i = first; i < argc; i++)
        sizes.push_back(atoi(argv[i]));
    if (sizes.empty())
        sizes = {10000, 40000};
    std::string root = makeRoot();
    if (runs < 1 || root.empty()) {
        fprintf(stderr, "usage: cfgbench [-r RUNS] [LINES...]\n");
        return 2;
    }
    for (int lines : sizes) {
        std::string text = generate(lines), path = root + "/bench.cfg";
        FILE *f = fopen(path.c_str(), "w");
        if (!f || fwrite(text.data(), 1, text.size(), f) != text.size() || fclose(f) != 0)
            return 1;
        std::vector<double> load, scan;
        long tokens = 0;
        for (int r = 0; r < runs; r++) {
            double ms = 0;
            if (!timeLoad(path, &ms)) {
                fprintf(stderr,
                        "cfgbench: the generated configuration of %d lines is refused "
                        "(%s/tmp/fbusmgr_configErrorsFile.txt)\n",
                        lines, root.c_str());
                return 1;
            }
            load.push_back(ms);
            scan.push_back(timeScan(text, &tokens));
        }
        double l = median(load), s = median(scan), mb = text.size() / 1e6;
        printf("lines=%d bytes=%zu load_ms=%.1f load_MBps=%.1f scan_ms=%.1f scan_MBps=%.1f "
               "tokens=%ld us_per_line=%.2f\n",
               lines, text.size(), l, mb / (l / 1000), s, mb / (s / 1000), tokens,
               l * 1000 / lines);
        fflush(stdout);
    }
    freeConfiguration();
    unlink((root + "/bench.cfg").c_str());
    unlink((root + "/tmp/fbusmgr_configErrorsFile.txt").c_str());
    rmdir((root + "/tmp").c_str());
    rmdir(root.c_str());
    return 0;
}
