// The RVT card's read and set transactions over its mailbox.
#include "rackhw/rvt.h"

#include "rackhw/dpram_types.h"
#include "rackhw/mailbox.h"
#include "rackhw/vme.h"

namespace
{

// Clears the answer word so that the card's next answer is the one taken;
// fails (0) for an empty slot.
int ClearAnswer(int slot)
{
    uint16_t zero = 0;
    return Write_VME(slot, DPRAM_ANSWER, 1, &zero);
}

// One read transaction: request `code`, and on answer 6 copy `words` words
// of the data area into the buffer. The buffer is touched only then.
int ReadTransaction(int slot, uint16_t code, int words, uint16_t *buffer)
{
    if (!ClearAnswer(slot))
        return 0;
    if (Request_RVT(slot, code) != E_RVT_ANS_DATA)
        return 0;
    Read_VME16(slot, DPRAM_RVT_DATA, words, buffer); // the card answered: the data is there
    return 1;
}

// One set transaction: the data word goes into the data area, then the
// request; done when the card gives the request's own answer.
int SetTransaction(int slot, uint16_t code, uint16_t value, int expected)
{
    if (!ClearAnswer(slot) || !Write_VME(slot, DPRAM_RVT_DATA, 1, &value))
        return 0;
    return Request_RVT(slot, code) == expected;
}

} // namespace

int ReadStatus_RVT(int slot, uint16_t buffer[RVT_STATUS_WORDS])
{
    return ReadTransaction(slot, E_RVT_REQ_READ_STATUS, RVT_STATUS_WORDS, buffer);
}

int ReadOutputCfg_RVT(int slot, uint16_t buffer[RVT_OUTPUT_CFG_WORDS])
{
    return ReadTransaction(slot, E_RVT_REQ_READ_OUTPUT_CFG, RVT_OUTPUT_CFG_WORDS, buffer);
}

int ReadReq17_RVT(int slot, uint16_t buffer[RVT_REQ17_WORDS])
{
    return ReadTransaction(slot, E_RVT_REQ_17, RVT_REQ17_WORDS, buffer);
}

int ReadReq18_RVT(int slot, uint16_t buffer[RVT_REQ18_WORDS])
{
    return ReadTransaction(slot, E_RVT_REQ_18, RVT_REQ18_WORDS, buffer);
}

int ReadReq28_RVT(int slot, uint16_t buffer[RVT_REQ28_WORDS])
{
    return ReadTransaction(slot, E_RVT_REQ_28, RVT_REQ28_WORDS, buffer);
}

int SetSensorBypass_RVT(int slot, uint16_t value)
{
    return SetTransaction(slot, E_RVT_REQ_SENSOR_BYPASS, value, E_RVT_ANS_BYPASS_DONE);
}

int AlarmReset_RVT(int slot)
{
    return SetTransaction(slot, E_RVT_REQ_ALARM_RESET, 0, E_RVT_ANS_ALARM_RESET_DONE);
}

// The answer word is cleared first, as for every other request: an answer
// left there by an earlier request (the supervision's status read leaves
// 6) would otherwise end the wait at once and fail the latch clear.
int ClrStatusLatch_RVT(int slot)
{
    if (!ClearAnswer(slot))
        return 0;
    return Request_RVT(slot, E_RVT_REQ_CLR_STATUS_LATCH) == E_RVT_ANS_LATCH_CLEARED;
}
