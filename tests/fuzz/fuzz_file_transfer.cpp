// zqrmgr's file-transfer service: any bytes as what a client sends after
// the greeting, handled as the service handles a connection (the result
// word follows, then the connection closes). Whatever the exchange, the
// result is one the service gives, nothing outside /kruv/ is read into the
// answer or changed (a file beside /kruv/ and a symbolic link in /kruv/
// to it), and no temporary file is left in /kruv/.
#include "common/transfer.h"
#include "tests/fuzz/support.h"
#include "zqrmgr/file_transfer.h"
#include "zqrmgr/zqrmgr.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace
{
const char SECRET[] = "outside the directory";
std::string outsidePath;
uint32_t result;

std::string fileText(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void serve(int fd)
{
    result = HandleTransferRequest(fd);
    transferSendWord(fd, result);
    close(fd);
}

bool isResult(uint32_t r)
{
    return r == E_TRANSFER_OK || r == E_TRANSFER_SHORT_READ || r == E_TRANSFER_COMMAND_TOO_LONG ||
           r == E_TRANSFER_UNKNOWN_COMMAND || r == E_TRANSFER_BAD_ARGUMENT ||
           r == E_TRANSFER_NO_FILE;
}

bool temporaryLeft()
{
    DIR *d = opendir((FuzzRoot() + "/kruv").c_str());
    bool found = false;
    while (dirent *e = d ? readdir(d) : nullptr)
        found = found || strncmp(e->d_name, ZQR_TRANSFER_TEMPORARY_PREFIX,
                                 strlen(ZQR_TRANSFER_TEMPORARY_PREFIX)) == 0;
    if (d)
        closedir(d);
    return found;
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    outsidePath = FuzzRoot() + "/outside.txt";
    std::ofstream(outsidePath) << SECRET;
    if (symlink(outsidePath.c_str(), (FuzzRoot() + "/kruv/link").c_str()) != 0 ||
        InitZqrServerState() != nullptr) {
        fprintf(stderr, "fuzz: cannot set up the root\n");
        abort();
    }
    std::ofstream(FuzzRoot() + "/kruv/zqr_info.cfg") << "cardIpAddress=10.0.0.1 slotID=1\n";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<uint8_t> answer = FuzzExchange(data, size, serve);
    FUZZ_CHECK(isResult(result), "a result code of the service");
    FUZZ_CHECK(answer.size() >= 4, "the result word is sent");
    uint32_t wire = htonl(result);
    FUZZ_CHECK(memcmp(answer.data() + answer.size() - 4, &wire, 4) == 0, "the result word ends it");
    FUZZ_CHECK(fileText(outsidePath) == SECRET, "the file outside /kruv/ is unchanged");
    FUZZ_CHECK(std::search(answer.begin(), answer.end(), SECRET, SECRET + sizeof SECRET - 1) ==
                   answer.end(),
               "the file outside /kruv/ is never sent");
    FUZZ_CHECK(!temporaryLeft(), "no temporary file is left");
    return 0;
}
