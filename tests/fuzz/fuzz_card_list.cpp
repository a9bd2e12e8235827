// The card list reader: any bytes as /kruv/zqr_info.cfg (the file-transfer
// service lets a remote tool write it). At most two entries are counted,
// and every text field keeps its terminating NUL inside its 64 bytes.
#include "tests/fuzz/support.h"
#include "zqrmgr/controller.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size)
{
    {
        std::ofstream f(FuzzRoot() + ZQR_CARD_LIST_PATH, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char *>(bytes), static_cast<std::streamsize>(size));
    }
    // The controller reuses its entries from one reading to the next.
    static ZqrCardEntry entries[2];
    int n = ReadCardList(entries);
    FUZZ_CHECK(n >= 0 && n <= 2, "at most two cards");
    for (const ZqrCardEntry &e : entries) {
        FUZZ_CHECK(strnlen(e.cardIpAddress, ZQR_CARD_TEXT_SIZE) < ZQR_CARD_TEXT_SIZE &&
                       strnlen(e.ntpServer, ZQR_CARD_TEXT_SIZE) < ZQR_CARD_TEXT_SIZE,
                   "text fields keep their NUL");
    }
    return 0;
}
