#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz harnesses into corpus/<harness>/:
requests as the masters and clients of the tests send them, and the test
configurations. Run it again after changing it; the inputs that once found a
fault (corpus/<harness>/regression-*) are kept as they are."""
import os
import shutil
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
TREE = os.path.dirname(os.path.dirname(HERE))


def put(harness, name, data):
    folder = os.path.join(HERE, 'corpus', harness)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), 'wb') as f:
        f.write(data)


def pdu_read(fc, start, n):
    return struct.pack('>BBHH', 1, fc, start, n)


def pdu_write16(start, words):
    return struct.pack('>BBHHB', 1, 16, start, len(words), 2 * len(words)) + \
        b''.join(struct.pack('>H', w) for w in words)


def pdu_write15(start, bits):
    n = len(bits)
    packed = bytearray((n + 7) // 8)
    for i, b in enumerate(bits):
        packed[i // 8] |= b << (i % 8)
    return struct.pack('>BBHHB', 1, 15, start, n, len(packed)) + bytes(packed)


PDUS = {
    'coils': pdu_read(1, 1, 3),
    'inputs': pdu_read(2, 100, 10),
    'holding': pdu_read(3, 10, 5),
    'holding_cards': pdu_read(3, 100, 13),
    'input_regs': pdu_read(4, 200, 15),
    'nfw_zqr': pdu_read(3, 300, 10),
    'zqr': pdu_read(3, 400, 5),
    'write_coil': struct.pack('>BBHH', 1, 5, 21, 0xFF00),
    'write_register': struct.pack('>BBHH', 1, 6, 20, 1234),
    'write_command': struct.pack('>BBHH', 1, 6, 116, 1),
    'write_registers': pdu_write16(22, [0x4020, 0]),
    'write_coils': pdu_write15(30, [1]),
    'bad_function': struct.pack('>BBHH', 1, 7, 0, 1),
    'short': bytes([1, 3, 0]),
}


def mbap(tid, pdu):
    return struct.pack('>HHH', tid, 0, len(pdu)) + pdu


def crc16(data):
    crc = 0xFFFF
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc


def modbus():
    for i, (name, pdu) in enumerate(PDUS.items()):
        put('modbus_tcp', name, mbap(i + 1, pdu))
        put('modbus_rtu', name, b'\x01' + pdu + struct.pack('<H', crc16(pdu)))
    put('modbus_tcp', 'pipelined', b''.join(mbap(i, p) for i, p in enumerate(PDUS.values())))
    put('modbus_tcp', 'bad_header', b'\x00\x01\x00\x01\x00\x06' + PDUS['holding'])
    put('modbus_rtu', 'other_slave', b'\x01' + b'\x02' + PDUS['holding'][1:] + b'\0\0')


def configurations():
    sources = [os.path.join(TREE, 'tests/fbusmgr/config/data', f)
               for f in sorted(os.listdir(os.path.join(TREE, 'tests/fbusmgr/config/data')))]
    sources += [os.path.join(TREE, 'sim/demo_modbus.cfg'), os.path.join(HERE, 'modbus_map.cfg')]
    for path in sources:
        shutil.copy(path, os.path.join(HERE, 'corpus', 'config_load', os.path.basename(path)))
    return [open(p, 'rb').read() for p in sources]


def word(n):
    return struct.pack('>I', n)


def command(text):
    return word(len(text)) + text


def transfers(configs):
    put('transfer', 'file', command(b'readConfig') + word(0) + word(5) + b'hello')
    put('transfer', 'zero_inside', command(b'read\0Config') + word(0) + word(0))
    put('transfer', 'long', word(1000) + b'x' * 40)
    put('config_transfer', 'read', command(b'readConfig') + word(0))
    put('config_transfer', 'read_bad_argument', command(b'readConfig') + word(7))
    put('config_transfer', 'unknown', command(b'listConfig') + word(0))
    put('config_transfer', 'short_file', command(b'writeConfig') + word(100) + b'[TCP]\n')
    demo = open(os.path.join(TREE, 'sim/demo_modbus.cfg'), 'rb').read()
    demo = demo.replace(b'ENABLE = YES\nPORT = 1502', b'ENABLE = YES\nPORT = 0')
    put('config_transfer', 'write_accepted', command(b'writeConfig') + word(len(demo)) + demo)
    bad = configs[0]
    put('config_transfer', 'write_rejected', command(b'writeConfig') + word(len(bad)) + bad)


# The dispatch table's codes, with the data the clients send.
RACK_CODES = [0x002, 0x003, 0x004, 0x005, 0x006, 0x007, 0x008, 0x009, 0x00A, 0x00B, 0x00C,
              0x00D, 0x00E, 0x00F, 0x010, 0x011, 0x101, 0x102, 0x301, 0x302, 0x303, 0x304,
              0x305, 0xD01, 0xF01, 0xF03, 0xF04, 0xF05, 0xF06, 0xF11, 0xF12, 0xF21, 0xF31,
              0xF41, 0xF42, 0xF43, 0xF44]


def rack(code, slot, data=b''):
    return b'\0' * 16 + struct.pack('<IHHI', code, slot, 0, len(data)) + data


def rack_requests():
    for code in RACK_CODES:
        for slot in (1, 3, 4, 5, 6, 7):
            put('rack_request', 'code%03x_slot%d' % (code, slot), rack(code, slot))
    put('rack_request', 'dpram_read', rack(0xF03, 3, struct.pack('<HHI', 0, 16, 32)))
    put('rack_request', 'dpram_write', rack(0xF04, 4, struct.pack('<HHI', 0x100, 2, 4) + b'\1\2\3\4'))
    put('rack_request', 'dpram_fill', rack(0xF05, 3, struct.pack('<HHH', 0x200, 8, 0xABCD)))
    put('rack_request', 'debug_output', rack(0xF06, 3, struct.pack('<II', 510, 4) + b'abcd'))
    put('rack_request', 'rvt_debug', rack(0x00C, 3, struct.pack('<HHH', 0, 0x40, 8)))
    put('rack_request', 'nfw_packet', rack(0x102, 5, struct.pack('<I', 4) + b'\x01\x02\x03\x00'))
    put('rack_request', 'ldk_gateway', rack(0x301, 4, b'\x05\0\0\0' + b'\0' * 16))
    put('rack_request', 'wekmon', rack(0xD01, 5, struct.pack('<I', 4) + b'\x01\x02\x03\x04'))
    put('rack_request', 'short', b'\0' * 20 + b'\x03')


# The procedures of each RPC relay; each seed is {procedure, how the
# stand-in for rackmgr answers} and an argument: zeros (every variable part
# empty), then a slot word of 3 and a few bytes.
RELAYS = {'rvtlink': range(1, 15), 'racklink': [1, 2, 3, 4, 5, 6, 7, 11, 12, 21, 31],
          'nfwlink': [1, 2, 3, 4]}


def relays():
    for relay, procedures in RELAYS.items():
        for p in procedures:
            put(relay, 'proc%02d_empty' % p, bytes([p, 0]) + b'\0' * 32)
            put(relay, 'proc%02d_slot3' % p, bytes([p, 2]) + struct.pack('>III', 3, 4, 4) +
                b'\1\2\3\4' + b'\0' * 16)


def nfw_packet(command, payload, slot=6):
    packet = bytes([2, slot + 9, command]) + payload
    check = 0
    for b in packet:
        check ^= b
    return packet + bytes([check])


def nfw_answer(code, packet):
    return bytes([code]) + struct.pack('<H', len(packet)) + packet


# One seed per exchange of the NFW harness: the answer a configured card
# gives (answer word 2), and for the broadcast its acknowledge (1).
def nfw_answers():
    bands = struct.pack('<H', 0x8000) + bytes([1] + [0] * 15) + bytes([1]) + struct.pack('<I', 1234)
    answers = [nfw_packet(0x4C, bands), nfw_packet(0xC4, bytes(176)),
               nfw_packet(0x1D, bytes([16])), nfw_packet(0xFA, bytes(24)),
               nfw_packet(0xC4, bytes(176))]
    for op, packet in enumerate(answers):
        put('nfw_answer', 'exchange%d' % op, bytes([op]) + nfw_answer(2, packet))
    put('nfw_answer', 'exchange5', bytes([5]) + nfw_answer(1, b''))
    put('nfw_answer', 'exchange6', bytes([6]) + nfw_answer(2, nfw_packet(0x1C, b'')) +
        nfw_answer(2, nfw_packet(0xFA, bytes(24))) + nfw_answer(2, nfw_packet(0x1D, bytes([16]))) +
        nfw_answer(2, nfw_packet(0x4C, bands)) + nfw_answer(2, nfw_packet(0xC4, bytes(176))))
    put('nfw_answer', 'retry_then_answer', bytes([1]) + nfw_answer(5, b'') +
        nfw_answer(2, nfw_packet(0xC4, bytes(176))))


def file_transfers():
    put('file_transfer', 'read', command(b'readFile:zqr_info.cfg') + word(0))
    put('file_transfer', 'read_link', command(b'readFile:link') + word(0))
    put('file_transfer', 'read_parent', command(b'readFile:../outside.txt') + word(0))
    put('file_transfer', 'write', command(b'writeFile:zqr_info.cfg') + word(5) + b'slot=')
    put('file_transfer', 'write_link', command(b'writeFile:link') + word(3) + b'abc')
    put('file_transfer', 'write_short', command(b'writeFile:zqr_info.cfg') + word(1300) + b'x' * 600)
    put('file_transfer', 'write_dir', command(b'writeFile:cfg') + word(1) + b'x')
    put('file_transfer', 'reconfigure', command(b'reconfigure') + word(0))
    put('file_transfer', 'too_long', word(1025))


# The QLP V2 harness: the first byte picks the operation (0 getDeviceInfo,
# 1 requestPairing, 2 forcePairing, 3 locate, 4 getConfig, 5 setConfig,
# 6 getPacketDescription, 7 getDataAvaibility, 8 getData), then the card's
# replies; the harness gives their headers the request's command and number.
def qlp_reply(status=1, e32=(), e8=b'', count32=None):
    c32 = len(e32) if count32 is None else count32
    return struct.pack('<IBBHHHIIIII', 0xFF9AC381, 2, 0, 0, 0, status, 0, 0, c32, 0, len(e8)) + \
        b''.join(struct.pack('<I', e) for e in e32) + e8


DESCRIPTION = (b'<?xml version="1.0"?>\n<Zqr16ExtractedData xmlns="http://www.kolta.com/fyt/qlp/data">'
               b'<ImmediateValue Name="DescConfigId" Value="7"/><Value Name="DataConfigId" Offset="0"/>'
               b'<Value Name="TimestampS" Offset="1"/><Value Name="TimestampNs" Offset="2"/>'
               b'<OutputBlock Ref="10020105"><Value Name="Value" Offset="3"/>'
               b'<Value Name="Flags" Offset="4"/><Value Name="Severity" Offset="5"/></OutputBlock>'
               b'<OutputBlock Ref="11000014"><Value Name="Value" Offset="6"/></OutputBlock>'
               b'</Zqr16ExtractedData>\n')


def zqr():
    processing = qlp_reply(0x80)
    put('qlp_reply', 'device_info', bytes([0]) + processing + qlp_reply(1, (0x5A521600, 2)))
    put('qlp_reply', 'already_paired', bytes([1]) + qlp_reply(0x1001, (), b'zqrmgr10.1.1.9\0'))
    put('qlp_reply', 'forced', bytes([2]) + qlp_reply(1, (), b'zqrmgr10.1.1.9\0'))
    put('qlp_reply', 'located', bytes([3]) + qlp_reply(1))
    put('qlp_reply', 'config', bytes([4]) + qlp_reply(1, (), b'<ZqrConfiguration/>\0'))
    put('qlp_reply', 'set_config_invalid', bytes([5]) + qlp_reply(0x1002))
    put('qlp_reply', 'description', bytes([6]) + qlp_reply(1, (), DESCRIPTION + b'\0'))
    put('qlp_reply', 'availability', bytes([7]) + qlp_reply(1, (3, 10, 100, 11, 200, 12, 300)))
    put('qlp_reply', 'availability_retry', bytes([7]) + qlp_reply(0x1004) + qlp_reply(1, (0,)))
    put('qlp_reply', 'dataset', bytes([8]) + qlp_reply(1, (7, 12, 300, 0x40600000, 0, 2, 0xBFA00000)))
    put('qlp_reply', 'oversized', bytes([8]) + qlp_reply(1, (), b'', 0x40000000))
    put('qlp_reply', 'unmatched', bytes([0x80]) + qlp_reply(1, (1, 2)))
    put('packet_description', 'two_outputs', DESCRIPTION)
    put('packet_description', 'refused_ref', DESCRIPTION.replace(b'10020105', b'20000000'))
    put('card_list', 'one_card', b'cardIpAddress=127.0.0.1 cardConfigurationPort=16110 version=2 '
        b'forcePairing=1 slotID=12\n')
    put('card_list', 'two_cards', b'cardIpAddress=10.0.0.1 version=2 slotID=1 '
        b'cardIpAddress=10.0.0.2 ntpServer=ntp sysConfigPort=5 cardDataPort=6 version=1 slotID=2\n')
    put('card_list', 'unknown_key', b'cardIpAddress=10.0.0.1 slotId=1\n')


# The beta-1 harness: first byte 0, the data stream; first byte 1, a u16
# length n, n bytes of NTP answer (a header whose transaction id is 0 gets
# the request's) and the configuration channel's reply.
def beta1_ref(entry):
    dynamic = entry >= 84
    e = entry - 84 if dynamic else entry
    return 1 << 28 | int(dynamic) << 24 | (e // 21) << 16 | e % 21


def beta1_value(ref, value, status):
    return bytes([6]) + struct.pack('<IfI', ref, value, status)


def beta1_dataset(entries):
    return bytes([2]) + bytes(8) + b''.join(beta1_value(beta1_ref(e), 1.5 + e, e % 3)
                                            for e in entries) + bytes([3])


def beta1_ntp(status, tid=0):
    return struct.pack('<IBBBBHBBII', 0xFF9AC381, 1, 1, 1, 4, 6, status, 1, tid, 0)


def beta1_message(name, body):
    return struct.pack('<I', len(name)) + name + struct.pack('<I', len(body)) + body


def beta1_config(ntp, reply):
    return bytes([1]) + struct.pack('<H', len(ntp)) + ntp + reply


def beta1():
    accepted = beta1_message(b'configSuccessfullyStarted', struct.pack('<I', 1))
    put('beta1_reply', 'dataset', bytes([0]) + beta1_dataset([0, 5, 19, 84, 100, 418]))
    put('beta1_reply', 'mixed_stream', bytes([0]) + bytes([11]) + struct.pack('<I', 3) +
        bytes([9]) + struct.pack('<I', 2) + bytes(8) + bytes([0x20, 7]) + beta1_dataset([1, 2]) +
        bytes([2]) + bytes(8) + beta1_value(0x20000001, 2.0, 1) + beta1_value(0x10000014, 2.0, 1) +
        beta1_value(0x10000201, 2.0, 1) + beta1_value(0x10040000, 2.0, 1) +
        bytes([10]) + struct.pack('<I', 1) + bytes(4) + bytes([3]))
    put('beta1_reply', 'waveform', bytes([0]) + bytes([2]) + bytes(8) +
        beta1_value(beta1_ref(3), 4.0, 0) + bytes([4]) + bytes(16))
    put('beta1_reply', 'configured', beta1_config(beta1_ntp(1), accepted))
    put('beta1_reply', 'ntp_other_first', beta1_config(beta1_ntp(0, 1) + beta1_ntp(1), accepted))
    put('beta1_reply', 'config_rejected',
        beta1_config(beta1_ntp(1), beta1_message(b'configSuccessfullyStarted', bytes(4))))
    put('beta1_reply', 'ntp_refused', beta1_config(beta1_ntp(0x80), b''))
    put('beta1_reply', 'reply_oversized',
        beta1_config(beta1_ntp(1), beta1_message(b'x' * 600, b'y' * 700)))


if __name__ == '__main__':
    modbus()
    os.makedirs(os.path.join(HERE, 'corpus', 'config_load'), exist_ok=True)
    transfers(configurations())
    rack_requests()
    relays()
    nfw_answers()
    file_transfers()
    zqr()
    beta1()
