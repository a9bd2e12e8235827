// Library kruv_fbusserver (fbusmgr/CMakeLists.txt).
// The configuration transfer service of the field-bus server: TCP port
// 16002, the transfer framing (common/transfer.h), two commands:
//
//   readConfig   argument word; file out of /kruv/modbusDefault.cfg
//                result 0, 4 or 13
//   writeConfig  file in to /kruv/modbusDefault.cfg, loaded with
//                configModbus; file out of the configuration error file
//                result 0, 1, 4, 10 or 13
//   other text   result 3
//
// A rejected writeConfig puts the previous file back and loads it again, so
// the previous configuration goes on serving; the client still gets the
// error file of the rejected load, which stays on disk.
#pragma once

#include <cstdint>

enum {
    CONFIG_TRANSFER_PORT = 16002,
    CONFIG_TRANSFER_COMMAND_SIZE = 256,
};

// The backup of the configuration file while a new one is received.
#define MODBUS_BACKUP_CONFIG "/kruv/modbusDefault.cfg.bak"

// Thread entry: serves connections forever (returns only when the port
// cannot be bound).
void *configurationThread(void *);

// The exchange of one connection after the greeting; the result code to send.
uint32_t handleConfigurationTransfer(int connection);
