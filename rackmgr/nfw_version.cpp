// The revision printout of a card that has just come into a slot.
#include "rackhw/nfw.h"
#include "rackmgr/slot_table.h"

#include <cstdio>
#include <ctime>

static void PrintPart(const char *name, const NfwFirmwarePart &part)
{
    // gmtime takes a pointer to time_t, so the stored date is converted into a local first.
    time_t date = (time_t)part.date;
    printf("%s  ver %.2d.%.2d;%.2d\n", name, part.major, part.minor, part.build);
    // asctime ends its text with a newline, so the format has none. Its buffer is static and must
    // be printed before the next call.
    printf("       date %s", asctime(gmtime(&date)));
    printf("       crc %.4X\n", part.crc);
}

void PrintVersion_NFW(int slot)
{
    NfwRevisionRecord r;
    // The record is read only after the result has been checked.
    int ok = GetRevision_NFW(slot, 0, 0, 1, &r);
    printf("nfw version in slot %d: \n", slot);
    if (!ok) {
        puts("Get revision failed! (pkt FA)");
        return;
    }
    time_t date = (time_t)r.rev_date;
    printf("active device->");
    puts(r.flash_active ? "FLASH" : "EPROM");
    printf("ver %.2d.%.2d\n", r.ver_major, r.ver_minor);
    // With asctime's own newline this leaves a blank line.
    printf("rev_date: %s\n", asctime(gmtime(&date)));
    if (r.has_details) {
        PrintPart("EPROM", r.eprom);
        PrintPart("FLASH", r.flash);
    }
}
