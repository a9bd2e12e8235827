"""A Modbus master on pymodbus for the tests, with the commands and the
output of mbclient:
  pymaster.py PORT|LINE read FC START COUNT | write5 ADDRESS 0|1 | write6 ADDRESS VALUE
              | write15 ADDRESS BIT... | write16 ADDRESS VALUE...
A TCP port reaches 127.0.0.1; a line (a path, /dev/...) is a Modbus RTU
master at 19,200 baud 8N1 on it. Prints the values, "ok" or "exception N";
exit status 1 without an answer."""
import sys

from pymodbus.client import ModbusSerialClient, ModbusTcpClient
from pymodbus.pdu import ExceptionResponse


def answer(rr, values=None):
    if isinstance(rr, ExceptionResponse):
        print("exception %d" % rr.exception_code)
        return 0
    if rr is None or rr.isError():
        print("error %s" % rr)
        return 1
    print(" ".join(str(v) for v in values) if values is not None else "ok")
    return 0


def run(client, op, args):
    nums = [int(a, 0) for a in args]
    if op == "read":
        fc, start, count = nums
        if fc in (1, 2):
            read = client.read_coils if fc == 1 else client.read_discrete_inputs
            rr = read(start, count, slave=1)
            return answer(rr, None if rr.isError() else [int(b) for b in rr.bits[:count]])
        read = client.read_holding_registers if fc == 3 else client.read_input_registers
        rr = read(start, count, slave=1)
        return answer(rr, None if rr.isError() else rr.registers)
    if op == "write5":
        return answer(client.write_coil(nums[0], bool(nums[1]), slave=1))
    if op == "write6":
        return answer(client.write_register(nums[0], nums[1], slave=1))
    if op == "write15":
        return answer(client.write_coils(nums[0], [bool(b) for b in nums[1:]], slave=1))
    if op == "write16":
        return answer(client.write_registers(nums[0], nums[1:], slave=1))
    print("bad arguments", file=sys.stderr)
    return 2


def main():
    if sys.argv[1].startswith("/"):
        client = ModbusSerialClient(port=sys.argv[1], baudrate=19200, parity="N", timeout=1)
    else:
        client = ModbusTcpClient("127.0.0.1", port=int(sys.argv[1]), timeout=3)
    if not client.connect():
        print("error connect")
        return 1
    try:
        return run(client, sys.argv[2], sys.argv[3:])
    finally:
        client.close()


if __name__ == "__main__":
    sys.exit(main())
