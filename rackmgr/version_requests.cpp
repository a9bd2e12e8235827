// The version requests: the KRUV's software version record and the whole
// text of its version file, read from the files at every request.
#include "common/version_file.h"
#include "rackmgr/rackmgr.h"

#include <cstring>

namespace
{
const int VERSION_FILE_CAPACITY = 10000; // reply bytes of the text, its NUL included
} // namespace

void pr_version_info(const RackRequest *req, RackReply *rep)
{
    VersionRecord record;
    memset(&record, 0, sizeof record);
    char partNumber[sizeof record.part_number];
    ReadPartNumber(partNumber, sizeof partNumber);
    ReadSoftwareVersion(record.sw_ver);
    record.release_time = ReadReleaseTime();
    memcpy(record.part_number, partNumber, sizeof record.part_number);
    memcpy(rep->data, &record, sizeof record);
    SetReply(req, rep, E_RACK_OK, sizeof record);
}

void pr_version_file(const RackRequest *req, RackReply *rep)
{
    int length = VERSION_FILE_CAPACITY;
    ReadVersionFile(reinterpret_cast<char *>(rep->data), &length);
    SetReply(req, rep, E_RACK_OK, static_cast<uint32_t>(length));
}
