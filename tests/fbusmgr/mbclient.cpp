// A small Modbus TCP master on libmodbus for the tests.
//   mbclient PORT read FC START COUNT      values, one line, separated by blanks
//   mbclient PORT write5 ADDRESS 0|1
//   mbclient PORT write6 ADDRESS VALUE
//   mbclient PORT write15 ADDRESS BIT...
//   mbclient PORT write16 ADDRESS VALUE...
//   mbclient PORT raw BYTE...              a raw request PDU (unit identifier first)
// Prints "ok", the values, the raw response (MBAP header included) in hex, or
// "exception N";
// exit status 0 when the master got an answer, 1 when it did not.
#include <modbus.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{
int report(int r)
{
    if (r >= 0) {
        printf("ok\n");
        return 0;
    }
    if (errno > MODBUS_ENOBASE && errno < MODBUS_ENOBASE + 16) {
        printf("exception %d\n", errno - MODBUS_ENOBASE);
        return 0;
    }
    printf("error %s\n", modbus_strerror(errno));
    return 1;
}

int readValues(modbus_t *ctx, int fc, int start, int count)
{
    std::vector<uint16_t> regs(count);
    std::vector<uint8_t> bits(count);
    int r = -1;
    if (fc == 1)
        r = modbus_read_bits(ctx, start, count, bits.data());
    else if (fc == 2)
        r = modbus_read_input_bits(ctx, start, count, bits.data());
    else if (fc == 3)
        r = modbus_read_registers(ctx, start, count, regs.data());
    else if (fc == 4)
        r = modbus_read_input_registers(ctx, start, count, regs.data());
    if (r < 0)
        return report(r);
    for (int i = 0; i < r; i++)
        printf(i ? " %u" : "%u", fc <= 2 ? bits[i] : regs[i]);
    printf("\n");
    return 0;
}

int raw(modbus_t *ctx, int argc, char **argv)
{
    std::vector<uint8_t> pdu;
    for (int i = 0; i < argc; i++)
        pdu.push_back(static_cast<uint8_t>(strtol(argv[i], nullptr, 0)));
    if (modbus_send_raw_request(ctx, pdu.data(), static_cast<int>(pdu.size())) < 0)
        return report(-1);
    uint8_t rsp[MODBUS_TCP_MAX_ADU_LENGTH];
    int n = modbus_receive_confirmation(ctx, rsp);
    if (n < 0)
        return report(n);
    if (n >= 9 && (rsp[7] & 0x80)) { // the exception PDU after the MBAP header
        printf("exception %d\n", rsp[8]);
        return 0;
    }
    for (int i = 0; i < n; i++)
        printf(i ? " %02x" : "%02x", rsp[i]);
    printf("\n");
    return 0;
}

int run(modbus_t *ctx, const char *op, int argc, char **argv)
{
    std::vector<uint16_t> values;
    std::vector<uint8_t> bits;
    for (int i = 1; i < argc; i++) {
        values.push_back(static_cast<uint16_t>(strtol(argv[i], nullptr, 0)));
        bits.push_back(values.back() ? 1 : 0);
    }
    int address = argc > 0 ? atoi(argv[0]) : 0, n = static_cast<int>(values.size());
    if (!strcmp(op, "read") && argc == 3)
        return readValues(ctx, atoi(argv[0]), atoi(argv[1]), atoi(argv[2]));
    if (!strcmp(op, "raw"))
        return raw(ctx, argc, argv);
    if (!strcmp(op, "write5") && n == 1)
        return report(modbus_write_bit(ctx, address, bits[0]));
    if (!strcmp(op, "write6") && n == 1)
        return report(modbus_write_register(ctx, address, values[0]));
    if (!strcmp(op, "write15") && n > 0)
        return report(modbus_write_bits(ctx, address, n, bits.data()));
    if (!strcmp(op, "write16") && n > 0)
        return report(modbus_write_registers(ctx, address, n, values.data()));
    fprintf(stderr, "mbclient: bad arguments\n");
    return 2;
}
} // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: mbclient PORT OP ARGS...\n");
        return 2;
    }
    modbus_t *ctx = modbus_new_tcp("127.0.0.1", atoi(argv[1]));
    if (!ctx || modbus_connect(ctx) != 0) {
        printf("error connect\n");
        return 1;
    }
    modbus_set_slave(ctx, 1);
    int r = run(ctx, argv[2], argc - 3, argv + 3);
    modbus_close(ctx);
    modbus_free(ctx);
    return r;
}
