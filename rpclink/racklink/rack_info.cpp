// racklink's version and card-type queries, which nfwlink serves under
// numbers of its own: no beat, no trace, the not-found line on standard
// error.
#include "common/rack_protocol.h"
#include "rpclink/racklink/racklink.h"
#include "rpclink/relay_rackmgr.h"

#include <cstring>
#include <iterator>

static_assert(std::size(DauIdsRes{}.dauId) == RACK_SLOT_COUNT, "one card type per slot");
static_assert(std::size(VersionRecordRes{}.partNumber) == sizeof VersionRecord{}.part_number,
              "part number");

// The version record of the rack: the SW_VER numbers, the release time and
// the part number (at most 16 characters, NUL-padded).
VersionRecordRes *rack_get_version_info_1_svc(void *, struct svc_req *)
{
    static VersionRecordRes result;
    memset(&result, 0, sizeof result);
    short slot; // the reply's slot has no place in the record
    if (RelayRequest(&result.status, &slot, false, E_RACK_REQ_VERSION_INFO, 0, nullptr, 0)) {
        VersionRecord record;
        RelayCopy(&record, sizeof record, 0);
        result.major = record.sw_ver[0];
        result.minor = record.sw_ver[1];
        result.build = record.sw_ver[2];
        result.releaseTime = static_cast<int>(record.release_time);
        for (size_t i = 0; i < sizeof record.part_number && record.part_number[i]; i++)
            result.partNumber[i] = record.part_number[i];
    }
    return &result;
}

// The card-type word of every slot, read by rackmgr at the time of the call.
DauIdsRes *rack_get_dau_ids_1_svc(void *, struct svc_req *)
{
    static DauIdsRes result;
    memset(&result, 0, sizeof result);
    short slot;
    if (RelayRequest(&result.status, &slot, false, E_RACK_REQ_DAU_IDS, 0, nullptr, 0))
        RelayWords(result.dauId, std::size(result.dauId), 0);
    return &result;
}
