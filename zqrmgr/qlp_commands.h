// The client operations of the QLP V2 commands, one per command, on the
// connected socket of a card. Each returns 1 only when the card answered
// with E_QLP_STATUS_OK and the reply holds what the command promises;
// every other outcome is logged with its line and returns 0.
#pragma once

#include "common/qlp_protocol.h"

#include <cstddef>
#include <cstdint>

enum {
    QLP_LOCATE_VALUE = 5, // the value the configuration sequence locates with
    QLP_DATA_KIND = 1,    // the kind of data the system asks for
    QLP_DATA_FLAG = 0,    // the getData flag the system uses
    QLP_AVAILABILITY_ATTEMPTS = 2,
};

int getDeviceInfo(int socket, uint32_t *deviceID, uint32_t *commandVersion);
int ping(int socket);
int requestPairing(int socket, const char *serverName);
int forcePairing(int socket, const char *serverName);
int locate(int socket, uint32_t value);
// The card's current configuration: *text (with its NUL, `*size` bytes
// counting the NUL) belongs to the caller (free()); null on failure.
int getConfig(int socket, char **text, size_t *size);
// Sends `size` bytes of text, its NUL included; without a text nothing is
// sent and the operation fails.
int setConfig(int socket, const char *text, size_t size);
int stopAcquisition(int socket);
// Saves the card's debug information whole to the logical path.
int getDebugInfo(int socket, const char *path);
// Saves the packet description of `kind`, without its NUL, to the
// logical path.
int getPacketDescription(int socket, uint8_t kind, const char *path);
// Datasets available between *from and *to: on success *available is
// their number and *from / *to the oldest and the newest of them.
int getDataAvaibility(int socket, uint8_t kind, QlpTimeStamp *from, QlpTimeStamp *to,
                      uint32_t *available);
// The dataset with the time stamp `at`: *values (`*count` 4-byte
// elements) belongs to the caller (free()).
int getData(int socket, uint8_t kind, uint8_t flag, QlpTimeStamp at, uint32_t **values,
            uint32_t *count);
