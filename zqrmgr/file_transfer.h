// The file-transfer service of zqrmgr (TCP port 16001, the transfer
// framing of common/transfer.h): a remote configuration tool reads and
// writes the files directly in /kruv/ and asks for every card to be
// configured again.
//
//   readFile:NAME    argument word 0; the file out
//   writeFile:NAME   the file in; acknowledge 0
//   reconfigure      argument word 0; acknowledge 0
#pragma once

#include <cstdint>

enum {
    ZQR_FILE_TRANSFER_PORT = 16001,
    ZQR_TRANSFER_COMMAND_SIZE = 1024, // a longer command is not read
    ZQR_TRANSFER_NAME_MAX = 255,      // the longest file name accepted
};

#define ZQR_TRANSFER_DIRECTORY "/kruv/"
// The name of every temporary file of the service in that directory starts
// with this. A file name of a command ends at its next ":", so no client
// can name one of them, nor has a file of its own mistaken for one.
#define ZQR_TRANSFER_TEMPORARY_PREFIX ".transfer:"

// One request after the greeting; the result the service sends.
uint32_t HandleTransferRequest(int connection);
// The service, for ever; returns when its port cannot be bound.
void *netCtrlThread(void *);
