// Block-wise configuration transfer, tacho parameters and debug memory of
// an RVT card.
#include "rackhw/rvt_config.h"

#include "common/trace.h"
#include "rackhw/dpram_types.h"
#include "rackhw/mailbox.h"
#include "rackhw/rvt.h"
#include "rackhw/vme.h"

#include <cstdio>
#include <cstring>

namespace
{

// One block of the image: where it lies, how it is asked for and where the
// card keeps its sum.
struct RvtBlock {
    int wordOffset;
    int words;
    uint16_t downloadRequest;
    uint16_t uploadRequest;
    uint16_t sumOffset;
    const char *failureLine;
};

const char *const STD_FAILURE = " FAILURE to download std. cfg. ";
const char *const FILTER_FAILURE = " FAILURE to download filter coeff. ";
const char *const HEADER_FAILURE = " FAILURE to download header part of cfg. ";

const RvtBlock RVT_BLOCKS[] = {
    {
        /* wordOffset */ RVT_STD_CFG_OFFSET,
        /* words */ RVT_STD_CFG_WORDS,
        /* downloadRequest */ E_RVT_REQ_WRITE_STD_CFG,
        /* uploadRequest */ E_RVT_REQ_READ_STD_CFG,
        /* sumOffset */ DPRAM_RVT_STD_CFG_SUM,
        /* failureLine */ STD_FAILURE,
    },
    {
        /* wordOffset */ RVT_FILTER_OFFSET + 0 * RVT_FILTER_WORDS,
        /* words */ RVT_FILTER_WORDS,
        /* downloadRequest */ 2,
        /* uploadRequest */ 8,
        /* sumOffset */ DPRAM_RVT_FILTER_SUM,
        /* failureLine */ FILTER_FAILURE,
    },
    {
        /* wordOffset */ RVT_FILTER_OFFSET + 1 * RVT_FILTER_WORDS,
        /* words */ RVT_FILTER_WORDS,
        /* downloadRequest */ 3,
        /* uploadRequest */ 9,
        /* sumOffset */ DPRAM_RVT_FILTER_SUM,
        /* failureLine */ FILTER_FAILURE,
    },
    {
        /* wordOffset */ RVT_FILTER_OFFSET + 2 * RVT_FILTER_WORDS,
        /* words */ RVT_FILTER_WORDS,
        /* downloadRequest */ 4,
        /* uploadRequest */ 10,
        /* sumOffset */ DPRAM_RVT_FILTER_SUM,
        /* failureLine */ FILTER_FAILURE,
    },
    {
        /* wordOffset */ RVT_FILTER_OFFSET + 3 * RVT_FILTER_WORDS,
        /* words */ RVT_FILTER_WORDS,
        /* downloadRequest */ 5,
        /* uploadRequest */ 11,
        /* sumOffset */ DPRAM_RVT_FILTER_SUM,
        /* failureLine */ FILTER_FAILURE,
    },
    {
        /* wordOffset */ RVT_HEADER_OFFSET,
        /* words */ RVT_HEADER_WORDS,
        /* downloadRequest */ E_RVT_REQ_WRITE_HEADER,
        /* uploadRequest */ E_RVT_REQ_READ_HEADER,
        /* sumOffset */ DPRAM_RVT_HEADER_SUM,
        /* failureLine */ HEADER_FAILURE,
    },
};
const int RVT_BLOCK_COUNT = sizeof RVT_BLOCKS / sizeof RVT_BLOCKS[0];

// Bytes between the data area and the answer word: a debug block never
// reaches the mailbox words.
const uint32_t RVT_DEBUG_AREA_BYTES = DPRAM_ANSWER - DPRAM_RVT_DATA;
const uint32_t RVT_DEBUG_HEAD_BYTES = sizeof(RvtDebugHead);

int ClearAnswer(int slot)
{
    uint16_t zero = 0;
    return Write_VME(slot, DPRAM_ANSWER, 1, &zero);
}

// The failure lines of the download go to standard output whatever the
// trace options are, as the operator expects them on the console.
void PrintFailure(const char *line)
{
    puts(line);
    fflush(stdout);
}

// Writes one block and its sum, up to three times until the card takes it
// (answer 1). A failed bus write ends the download at once, unretried.
int DownloadBlock(int slot, const RvtBlock &block, const uint16_t *image)
{
    const uint16_t *words = image + block.wordOffset;
    uint32_t sum = RvtBlockSum(words, block.words);
    uint16_t sumWords[2] = {static_cast<uint16_t>(sum >> 16), static_cast<uint16_t>(sum)};
    for (int attempt = 0; attempt < MBX_ATTEMPTS; attempt++) {
        int dataOk = Write_VME(slot, DPRAM_RVT_DATA, block.words, words);
        int sumOk = Write_VME(slot, block.sumOffset, 2, sumWords);
        if (!dataOk || !sumOk)
            break;
        ClearAnswer(slot);
        if (Request_RVT(slot, block.downloadRequest) == E_RVT_ANS_ACK)
            return 1;
    }
    PrintFailure(block.failureLine);
    return 0;
}

// Asks for one block until its sum agrees with the card's, at most three
// times; the block lands in `words`. The answer word is cleared by the
// caller once per block, not between attempts. `cardSum` gets the card's
// sum of the last attempt. Returns 1 when the sums agreed.
int UploadBlock(int slot, const RvtBlock &block, uint16_t *words, uint32_t *cardSum)
{
    for (int attempt = 0; attempt < MBX_ATTEMPTS; attempt++) {
        if (Request_RVT(slot, block.uploadRequest) != E_RVT_ANS_DATA)
            return 0;
        uint16_t sumWords[2] = {0, 0};
        Read_VME16(slot, DPRAM_RVT_DATA, block.words, words);
        Read_VME16(slot, block.sumOffset, 2, sumWords);
        *cardSum = static_cast<uint32_t>(sumWords[0]) << 16 | sumWords[1];
        if (RvtBlockSum(words, block.words) == *cardSum)
            return 1;
    }
    return 0;
}

} // namespace

uint32_t RvtBlockSum(const uint16_t *words, int count)
{
    uint32_t sum = 0;
    for (int i = 0; i < count; i++)
        sum += words[i];
    return sum;
}

// Blocks go in image order; the card acts on the image once the
// download-end request arrives, which is not waited for.
int DownloadConfig_RVT(int slot, const uint16_t image[RVT_CFG_WORDS])
{
    for (int b = 0; b < RVT_BLOCK_COUNT; b++) {
        if (!DownloadBlock(slot, RVT_BLOCKS[b], image))
            return 0;
    }
    ClearAnswer(slot);
    uint16_t end = E_RVT_REQ_DOWNLOAD_END;
    return Write_VME(slot, DPRAM_REQUEST, 1, &end);
}

int UploadConfig_RVT(int slot, uint16_t image[RVT_CFG_WORDS])
{
    for (int b = 0; b < RVT_BLOCK_COUNT; b++) {
        uint32_t cardSum = 0;
        if (!ClearAnswer(slot))
            return 0;
        if (!UploadBlock(slot, RVT_BLOCKS[b], image + RVT_BLOCKS[b].wordOffset, &cardSum))
            return 0;
    }
    return 1;
}

// The record is filled from whatever the last attempt read, also when the
// sums never agreed; the result tells whether it can be trusted.
int ReadTachoParams_RVT(int slot, TachoParameters *out)
{
    static uint16_t block[RVT_STD_CFG_WORDS];
    if (!ClearAnswer(slot))
        return 0;
    uint32_t cardSum = 0;
    for (int attempt = 0; attempt < MBX_ATTEMPTS; attempt++) {
        if (Request_RVT(slot, E_RVT_REQ_READ_STD_CFG) != E_RVT_ANS_DATA)
            return 0;
        uint16_t sumWords[2] = {0, 0};
        Read_VME16(slot, DPRAM_RVT_DATA, RVT_STD_CFG_WORDS, block);
        Read_VME16(slot, DPRAM_RVT_STD_CFG_SUM, 2, sumWords);
        cardSum = static_cast<uint32_t>(sumWords[0]) << 16 | sumWords[1];
        uint32_t fields[RVT_TACHO_PARAM_COUNT + 1];
        for (int i = 0; i < RVT_TACHO_PARAM_COUNT; i++)
            fields[i] = block[RvtTachoWords[i]];
        fields[RVT_TACHO_PARAM_COUNT] = cardSum;
        static_assert(sizeof fields == sizeof(TachoParameters), "tacho record fields");
        memcpy(out, fields, sizeof fields);
        if (RvtBlockSum(block, RVT_STD_CFG_WORDS) == cardSum)
            return 1;
    }
    return 0;
}

int WriteTachoParams_RVT(int slot, const TachoParamEntry entries[RVT_TACHO_PARAM_COUNT],
                         uint16_t image[RVT_CFG_WORDS])
{
    for (int i = 0; i < RVT_TACHO_PARAM_COUNT; i++) {
        if (entries[i].changed != 0)
            image[RvtTachoWords[i]] = entries[i].value;
    }
    return DownloadConfig_RVT(slot, image);
}

// The head's length comes from a client: it is held to the bytes the
// caller has and to the data area, so the write neither reads past the
// caller's block nor reaches the answer and request words. An odd length
// goes as one more word, its last byte in the low half.
int DebugWrite_RVT(int slot, const void *block, uint32_t size)
{
    static uint16_t words[RVT_DEBUG_AREA_BYTES / 2];
    RvtDebugHead head;
    if (size < RVT_DEBUG_HEAD_BYTES)
        return 0;
    memcpy(&head, block, sizeof head);
    uint32_t bytes = static_cast<uint32_t>(head.len) + RVT_DEBUG_HEAD_BYTES;
    uint32_t count = (bytes + 1) / 2;
    if (head.len > size - RVT_DEBUG_HEAD_BYTES || count * 2 > RVT_DEBUG_AREA_BYTES) {
        TraceError("RVTDRV write debug data length %d does not fit (given %d, area %d)\n", head.len,
                   static_cast<int>(size - RVT_DEBUG_HEAD_BYTES),
                   static_cast<int>(RVT_DEBUG_AREA_BYTES - RVT_DEBUG_HEAD_BYTES));
        return 0;
    }
    if (!ClearAnswer(slot))
        return 0;
    TraceDebug("RVTDRV write debug data to mbx %04x %04x %04x\n", head.addressMsb, head.addressLsb,
               head.len);
    words[count - 1] = 0;
    memcpy(words, block, bytes);
    if (!Write_VME(slot, DPRAM_RVT_DATA, static_cast<int>(count), words))
        return 0;
    int answer = Request_RVT(slot, E_RVT_REQ_DEBUG_WRITE);
    if (answer == E_RVT_ANS_ACK)
        return 1;
    TraceDebug("RVTDRV write debug data error mbx %d\n", answer);
    return 0;
}

int DebugRead_RVT(int slot, const RvtDebugHead *head, RvtDebugBlock *reply)
{
    if (!ClearAnswer(slot))
        return 0;
    TraceDebug("RVTDRV read debug: data to mbx %04x %04x %04x\n", head->addressMsb,
               head->addressLsb, head->len);
    if (!Write_VME(slot, DPRAM_RVT_DATA, 3, head))
        return 0;
    int answer = Request_RVT(slot, E_RVT_REQ_DEBUG_READ);
    if (answer != E_RVT_ANS_DATA) {
        TraceDebug("RVTDRV read debug data error mbx %d\n", answer);
        return 0;
    }
    static uint16_t data[(RVT_DEBUG_DATA_MAX + 1) / 2];
    uint16_t cardHead[3] = {0, 0, 0};
    int ok = Read_VME16(slot, DPRAM_RVT_DATA, 3, cardHead);
    if (ok)
        memcpy(&reply->head, cardHead, sizeof cardHead);
    int words = (cardHead[2] + 1) / 2; // an odd length's last byte too
    if (ok && cardHead[2] != 0) {
        ok = Read_VME16(slot, DPRAM_RVT_DEBUG_DATA, words, data);
        if (ok)
            memcpy(reply->data, data, cardHead[2]);
    }
    TraceDebug("RVTDRV read debug: data from mbx %04x %04x %04x\n", reply->head.addressMsb,
               reply->head.addressLsb, reply->head.len);
    return ok;
}
