// rvtlink's RVT reads and set requests. Each sends one request for the
// argument's slot; the words of the reply become the result's shorts in
// order, zeros where the reply carries none. rackmgr's statuses pass
// through cut to 16 bits; when rackmgr cannot be reached the status is 8
// (E_RACK_RVT_REFUSED) and nothing is printed (the program's table).
#include "common/rack_protocol.h"
#include "common/rvt_records.h"
#include "rpclink/relay_rackmgr.h"
#include "rpclink/rvtlink/rvtlink.h"

#include <cstring>
#include <iterator>

// The word arrays of the results hold the card's records.
static_assert(sizeof RvtOutputConfigRes{}.data == sizeof(RvtOutputConfig), "output configuration");
static_assert(sizeof RvtDataRecordRes{}.data == sizeof(RvtDataRecord), "data record");
static_assert(sizeof RvtStatusBlockRes{}.data == sizeof(RvtStatusBlock), "status block");
static_assert(sizeof RvtAllDataRecordsRes{}.data == 12 * sizeof(RvtDataRecord), "slots 0 to 11");
static_assert(sizeof RvtConfigRes{}.config == RACK_MAX_REQUEST_DATA, "configuration image");

namespace
{

// A read without request data whose reply words fill `words`.
template <typename Res, size_t N>
Res *readWords(Res &result, short (&words)[N], uint32_t code, const SlotArg *arg)
{
    memset(&result, 0, sizeof result);
    result.slot = arg->slot;
    if (RelayRequest(&result.status, &result.slot, false, code, arg->slot, nullptr, 0))
        RelayWords(words, N, 0);
    return &result;
}

// A set request with `length` data bytes; only the status comes back.
StatusRes *setRequest(uint32_t code, short slot, const void *data, uint32_t length)
{
    static StatusRes result;
    memset(&result, 0, sizeof result);
    result.slot = slot;
    RelayRequest(&result.status, &result.slot, false, code, slot, data, length);
    return &result;
}

void storeWord(uint8_t *to, short word)
{
    to[0] = static_cast<uint8_t>(word);
    to[1] = static_cast<uint8_t>(static_cast<uint16_t>(word) >> 8);
}

} // namespace

RvtOutputConfigRes *rvt_get_output_cfg_2_svc(SlotArg *arg, struct svc_req *)
{
    static RvtOutputConfigRes result;
    return readWords(result, result.data, E_RACK_REQ_RVT_OUTPUT_CFG, arg);
}

RvtDataRecordRes *rvt_get_values_2_svc(SlotArg *arg, struct svc_req *)
{
    static RvtDataRecordRes result;
    return readWords(result, result.data, E_RACK_REQ_RVT_VALUES, arg);
}

RvtStatusBlockRes *rvt_get_status_2_svc(SlotArg *arg, struct svc_req *)
{
    static RvtStatusBlockRes result;
    return readWords(result, result.data, E_RACK_REQ_RVT_STATUS, arg);
}

RvtReq18Res *rvt_get_req18_2_svc(SlotArg *arg, struct svc_req *)
{
    static RvtReq18Res result;
    return readWords(result, result.data, E_RACK_REQ_RVT_REQ18, arg);
}

RvtReq17Res *rvt_get_req17_2_svc(SlotArg *arg, struct svc_req *)
{
    static RvtReq17Res result;
    return readWords(result, result.data, E_RACK_REQ_RVT_REQ17, arg);
}

// The configuration image uploaded from the card (25,112 bytes on the
// wire: TCP only).
RvtConfigRes *rvt_read_cfg_2_svc(SlotArg *arg, struct svc_req *)
{
    static RvtConfigRes result;
    return readWords(result, result.config, E_RACK_REQ_RVT_READ_CFG, arg);
}

// The data records of slots 0 to 11 only: the record holds 12 of the 15.
RvtAllDataRecordsRes *rvt_get_all_values_2_svc(SlotArg *arg, struct svc_req *)
{
    static RvtAllDataRecordsRes result;
    return readWords(result, result.data, E_RACK_REQ_RVT_ALL_VALUES, arg);
}

RvtValueRes *rvt_get_req28_2_svc(SlotArg *arg, struct svc_req *)
{
    static RvtValueRes result;
    short words[1] = {};
    readWords(result, words, E_RACK_REQ_RVT_REQ28, arg);
    result.value = words[0];
    return &result;
}

// The image goes to the card as 6,276 little-endian words, 12,552 bytes.
StatusRes *rvt_write_cfg_2_svc(RvtConfigArg *arg, struct svc_req *)
{
    static uint8_t image[2 * std::size(RvtConfigArg{}.config)];
    static_assert(sizeof image == RACK_MAX_REQUEST_DATA, "the largest request");
    for (size_t i = 0; i < std::size(arg->config); i++)
        storeWord(image + 2 * i, arg->config[i]);
    return setRequest(E_RACK_REQ_RVT_WRITE_CFG, arg->slot, image, sizeof image);
}

StatusRes *rvt_alarm_reset_2_svc(SlotArg *arg, struct svc_req *)
{
    return setRequest(E_RACK_REQ_RVT_ALARM_RESET, arg->slot, nullptr, 0);
}

StatusRes *rvt_clear_status_latch_2_svc(SlotArg *arg, struct svc_req *)
{
    return setRequest(E_RACK_REQ_RVT_CLR_STATUS_LATCH, arg->slot, nullptr, 0);
}

StatusRes *rvt_set_sensor_bypass_2_svc(RvtValueArg *arg, struct svc_req *)
{
    uint8_t value[2];
    storeWord(value, arg->value);
    return setRequest(E_RACK_REQ_RVT_SENSOR_BYPASS, arg->slot, value, sizeof value);
}
