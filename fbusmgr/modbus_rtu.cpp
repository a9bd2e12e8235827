// Library kruv_modbus (fbusmgr/CMakeLists.txt).
// The Modbus RTU slaves (see modbus_rtu.h).
//
// Each thread owns its line. Stopping raises the thread's wake-up, which
// ends a frame reception at once, and wakes a thread waiting for the rack
// data; a request being answered is finished first, so no thread ends
// while it holds a lock or evaluates the register map.
#include "fbusmgr/modbus_rtu.h"

#include "common/trace.h"
#include "fbusmgr/config/side_tables.h"
#include "fbusmgr/fbusmgr.h"
#include "fbusmgr/modbus_decode.h"
#include "fbusmgr/register_engine.h"
#include "platform/clock.h"
#include "platform/kruv_root.h"
#include "platform/serial.h"

#include <fcntl.h>
#include <pthread.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace
{
enum {
    PULSE_INPUT = 16, // the line has input
    PULSE_TIMER = 17, // the frame gap passed
    PULSE_STOP = 18,  // the thread is being stopped
    SETUP_RETRY_MS = 100,
    WRITE_TIMEOUT_MS = 1000,
    DRAIN_POLL_US = 10,
    DRAIN_MARGIN_US = 100000,
};

struct RtuSlave {
    RTUOptions options; // a copy: the thread outlives no configuration
    int wake;
    std::atomic<bool> stopping;
    bool running;
    pthread_t thread;
};

RtuSlave slaves[RTU_SECTION_COUNT];

// The line speeds a section may give, with their terminal codes.
const struct {
    uint32_t baud;
    speed_t code;
} lineSpeeds[] = {{1200, B1200},   {2400, B2400},   {4800, B4800},   {9600, B9600},
                  {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200}};

bool speedCode(uint32_t baud, speed_t *code)
{
    for (const auto &s : lineSpeeds)
        if (s.baud == baud) {
            *code = s.code;
            return true;
        }
    return false;
}

uint32_t dataBits(const RTUOptions *o)
{
    return o->dataBits == 7 ? 7 : 8;
}

uint32_t stopBits(const RTUOptions *o)
{
    return o->stopBits == 2 ? 2 : 1;
}

// Bits of one character: start, parity when on, data, stop.
uint32_t characterBits(const RTUOptions *o)
{
    return 1 + (o->parity != E_PARITY_NONE ? 1 : 0) + dataBits(o) + stopBits(o);
}
} // namespace

const char *rtuDevicePath(uint32_t device)
{
    switch (device) {
    case E_RTU_DEVICE_SERIAL_A:
        return "/dev/ser4";
    case E_RTU_DEVICE_SERIAL_B:
        return "/dev/ser5";
    default:
        return "/dev/ser3";
    }
}

// No controlling terminal is taken: a line that hangs up must not signal
// the program.
static int openLine(const RTUOptions *options)
{
    return open(KruvPath(rtuDevicePath(options->device)).c_str(),
                O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
}

int checkRtuDevice(const RTUOptions *options)
{
    int fd = openLine(options);
    if (fd < 0)
        return 0;
    close(fd);
    return 1;
}

uint32_t rtuFrameGap(const RTUOptions *options)
{
    if (options->speed > 19200 || options->speed == 0)
        return RTU_FAST_FRAME_GAP_US;
    return static_cast<uint32_t>(characterBits(options) * 3.5 / options->speed * 1000000.0);
}

uint16_t rtuCrc16(const uint8_t *bytes, uint32_t length)
{
    uint16_t crc = 0xFFFF;
    for (uint32_t i = 0; i < length; i++) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; bit++)
            crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : (crc >> 1);
    }
    return crc;
}

void appendCrc(uint8_t *buffer, uint32_t *length)
{
    uint16_t crc = rtuCrc16(buffer, *length);
    buffer[*length] = static_cast<uint8_t>(crc);
    buffer[*length + 1] = static_cast<uint8_t>(crc >> 8);
    *length += RTU_CRC_SIZE;
}

static uint16_t receivedCrc(const uint8_t *frame, uint32_t length)
{
    return static_cast<uint16_t>(frame[length - 2] | frame[length - 1] << 8);
}

int checkCrc(const uint8_t *frame, uint32_t length)
{
    return length >= RTU_CRC_SIZE &&
           receivedCrc(frame, length) == rtuCrc16(frame, length - RTU_CRC_SIZE);
}

static int setRts(int fd, int on)
{
    if (SerialSetRts(fd, on) != 0) {
        TraceError("Error setting RTS: %s\n", strerror(errno));
        return 0;
    }
    TraceDebug("RTS state set to %d\n", on);
    return 1;
}

// The line is polled until the response's last character has left the
// transmitter (SerialDrain), for at most twice the time the response takes
// on the line: a line that never drains (a device without a peer) does not
// hold the slave.
static int drainOutput(int fd, const RTUOptions *options, uint32_t length)
{
    uint32_t speed = options->speed ? options->speed : 19200;
    uint64_t lineUs = static_cast<uint64_t>(length) * characterBits(options) * 1000000u / speed;
    int r = SerialDrain(fd, DRAIN_POLL_US, static_cast<uint32_t>(2 * lineUs + DRAIN_MARGIN_US));
    return r == 1;
}

static void rtuThreadCleanup(int fd)
{
    if (fd >= 0) {
        close(fd);
        TraceDebug("portDesciptor=%d port closed!!!\n", fd);
    }
}

// The control flags of the section: receiver on, modem lines ignored,
// parity, data bits and stop bits.
static tcflag_t controlFlags(const RTUOptions *o)
{
    tcflag_t c = CREAD | CLOCAL;
    if (o->parity == E_PARITY_NONE) {
        TraceDebug("parity=none \n");
    } else if (o->parity == E_PARITY_ODD) {
        c |= PARENB | PARODD;
        TraceDebug("parity=odd \n");
    } else {
        c |= PARENB;
        TraceDebug("parity=even \n");
    }
    c |= dataBits(o) == 7 ? CS7 : CS8;
    TraceDebug("data bits=%d \n", static_cast<int>(dataBits(o)));
    if (stopBits(o) == 2)
        c |= CSTOPB;
    TraceDebug("stop bits=%d \n", static_cast<int>(stopBits(o)));
    return c;
}

// Applies the attributes. A line that refuses some of them (a pty takes no
// parity, and keeps its own speed on some kernels) is logged and used as
// it is: the raw mode is what the frames need to pass unchanged.
static void applyLineAttributes(int fd, const char *path, const termios &wanted)
{
    if (tcsetattr(fd, TCSAFLUSH, &wanted) != 0) {
        TraceError("RTU line %s refuses its settings (%s): only the raw mode is set\n", path,
                   strerror(errno));
        termios raw = {};
        tcgetattr(fd, &raw);
        raw.c_iflag = raw.c_oflag = raw.c_lflag = 0;
        raw.c_cflag |= CREAD | CLOCAL;
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        tcsetattr(fd, TCSAFLUSH, &raw);
        return;
    }
    termios now = {};
    tcflag_t checked = PARENB | PARODD | CSIZE | CSTOPB;
    if (tcgetattr(fd, &now) == 0 && ((now.c_cflag & checked) != (wanted.c_cflag & checked) ||
                                     cfgetospeed(&now) != cfgetospeed(&wanted)))
        TraceError("RTU line %s refuses its parity, character size or speed: it keeps its own\n",
                   path);
}

static int setupRtuLine(const RTUOptions *options, int *fd, uint32_t *frameGap)
{
    TraceDebug("RTU Config: addr=%d\n", static_cast<int>(options->slaveAddress));
    const char *path = rtuDevicePath(options->device);
    TraceDebug(" serial=%s\n ", path);
    *fd = openLine(options);
    if (*fd < 0) {
        TraceError("RTU line %s cannot be opened: %s\n", path, strerror(errno));
        return 0;
    }
    termios t = {};
    tcgetattr(*fd, &t);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    t.c_cflag = controlFlags(options);
    t.c_iflag = t.c_oflag = t.c_lflag = 0;
    speed_t code;
    if (speedCode(options->speed, &code)) {
        cfsetispeed(&t, code);
        cfsetospeed(&t, code);
    }
    *frameGap = rtuFrameGap(options);
    TraceDebug("Modbus framing timeout set to %d us\n", static_cast<int>(*frameGap));
    applyLineAttributes(*fd, path, t);
    tcflush(*fd, TCIFLUSH);
    return setRts(*fd, 0);
}

// Arms the line's input notification; input already waiting is announced
// to the reception at once. 0, or -1 when the notification cannot be armed.
static int SerialSubscribe(int fd, SerialLoop *loop)
{
    int r = SerialNotifyInput(loop, fd);
    if (r < 0) {
        TraceError("SerialSubscribe() ionotify failed: %s\n", strerror(errno));
        return -1;
    }
    if (r == SERIAL_NOTIFY_PENDING) {
        if (tcischars(fd) > 0)
            SerialLoopPulse(loop, PULSE_INPUT);
        else
            TraceError("Serial driver says data is ready, but tcischars() <= 0\n");
    }
    return 0;
}

static int createReception(SerialLoop *loop, int wake)
{
    if (SerialLoopCreate(loop, PULSE_INPUT, wake, PULSE_STOP) != 0) {
        perror("ChannelCreate\n");
        SerialLoopRelease(loop);
        return -1;
    }
    if (SerialLoopTimerCreate(loop, PULSE_TIMER) != 0) {
        TraceError("\tUnable to create timer\n");
        SerialLoopRelease(loop);
        return -1;
    }
    return 0;
}

static int failReception(SerialLoop *loop)
{
    TraceError("\t timer_settime failed: %s\n", strerror(errno));
    SerialLoopRelease(loop);
    return -1;
}

// Reads what the line holds after the bytes already received; the new count.
static uint32_t takeInput(int fd, uint8_t *buffer, uint32_t count, uint32_t limit, int pending)
{
    TraceDebug("[work] have %i bytes to read\n", pending);
    uint32_t want = static_cast<uint32_t>(pending) < limit - count ? pending : limit - count;
    long r = read(fd, buffer + count, want);
    return r > 0 ? count + static_cast<uint32_t>(r) : count;
}

// One frame: waits without limit for its first byte, then ends at the
// first silence of one frame gap or when the buffer is full. The number of
// bytes, -1 when the reception cannot be set up, RTU_FRAME_STOPPED.
static int readRtuFrame(int fd, uint8_t *buffer, uint32_t limit, uint32_t frameGap, int wake)
{
    SerialLoop loop;
    if (createReception(&loop, wake) != 0)
        return -1;
    if (SerialSubscribe(fd, &loop) != 0) {
        SerialLoopRelease(&loop);
        return -1;
    }
    uint32_t count = 0;
    bool timing = false;
    for (;;) {
        if (count > 0 && !timing) {
            if (SerialLoopTimerSet(&loop, frameGap) != 0)
                return failReception(&loop);
            timing = true;
        }
        int code = SerialLoopWait(&loop);
        if (code == PULSE_STOP) {
            SerialLoopRelease(&loop);
            return RTU_FRAME_STOPPED;
        }
        if (code == PULSE_TIMER) {
            TraceDebug("[work] timeout\n");
            SerialLoopRelease(&loop);
            return static_cast<int>(count);
        }
        if (code != PULSE_INPUT)
            continue;
        int pending = tcischars(fd);
        if (pending <= 0) {
            // Nothing to read: a line whose peer hung up reports input for
            // good, so the reception ends and is set up again after a pause.
            SerialLoopRelease(&loop);
            return -1;
        }
        if (timing && SerialLoopTimerSet(&loop, 0) != 0)
            return failReception(&loop);
        timing = false;
        count = takeInput(fd, buffer, count, limit, pending);
        if (count >= limit) {
            SerialLoopRelease(&loop);
            return static_cast<int>(limit);
        }
        if (SerialSubscribe(fd, &loop) != 0) {
            SerialLoopRelease(&loop);
            return -1;
        }
    }
}

// The response of a frame that passed the checks, without its CRC; 0 when
// `stop` was set while it waited for the rack data.
static uint32_t answerFrame(const uint8_t *frame, uint32_t length, uint8_t *response,
                            const std::atomic<bool> &stop)
{
    if (!isModbusServerState(E_SERVER_STATE_SERVING)) {
        response[0] = frame[0];
        response[1] = static_cast<uint8_t>(frame[1] + 0x80);
        response[2] = E_MODBUS_SLAVE_DEVICE_BUSY;
        return MODBUS_EXCEPTION_LENGTH;
    }
    if (!waitDataAvailableOrStop(stop))
        return 0;
    uint32_t responseLength = 0;
    pthread_rwlock_rdlock(&dataReadWriteMutex);
    decodeModbus(frame, length - RTU_CRC_SIZE, response, &responseLength);
    pthread_rwlock_unlock(&dataReadWriteMutex);
    return responseLength;
}

// Only frames for this slave's address that carry a good CRC are answered;
// a broadcast (address 0) never is.
uint32_t rtuRespond(uint32_t slaveAddress, const uint8_t *frame, uint32_t length, uint8_t *response,
                    const std::atomic<bool> &stop)
{
    if (length == 0 || frame[0] != slaveAddress) {
        TraceDebug("UnitID mismatch!\n");
        return 0;
    }
    if (length < RTU_MIN_REQUEST) {
        TraceError("CRC ERROR\n");
        return 0;
    }
    if (!checkCrc(frame, length)) {
        TraceError("CRC check FAIL rec=%04X chk=%04X\n", receivedCrc(frame, length),
                   rtuCrc16(frame, length - RTU_CRC_SIZE));
        TraceError("CRC ERROR\n");
        return 0;
    }
    uint32_t responseLength = answerFrame(frame, length, response, stop);
    if (responseLength > 0)
        appendCrc(response, &responseLength);
    return responseLength;
}

static void processRtuRequest(RtuSlave *slave, int fd, const uint8_t *frame, uint32_t length)
{
    const RTUOptions *options = &slave->options;
    uint8_t response[RTU_RESPONSE_SIZE];
    uint32_t responseLength =
        rtuRespond(options->slaveAddress, frame, length, response, slave->stopping);
    if (responseLength == 0)
        return;
    if (options->isRtsManaged)
        setRts(fd, 1);
    SerialWrite(fd, response, responseLength, slave->wake, WRITE_TIMEOUT_MS);
    drainOutput(fd, options, responseLength);
    TraceVerboseDump("Response sent ", static_cast<int>(responseLength), response);
    if (options->isRtsManaged)
        setRts(fd, 0);
}

static void *rtuThread(void *arg)
{
    RtuSlave *slave = static_cast<RtuSlave *>(arg);
    int fd = -1;
    uint32_t frameGap = RTU_FAST_FRAME_GAP_US;
    setupRtuLine(&slave->options, &fd, &frameGap);
    TraceDebug("----rtuThread Started.\n");
    uint8_t frame[RTU_FRAME_SIZE];
    while (fd >= 0 && !slave->stopping.load()) {
        int count = readRtuFrame(fd, frame, RTU_FRAME_SIZE, frameGap, slave->wake);
        if (count == RTU_FRAME_STOPPED)
            break;
        if (count < 0) { // set up again after a pause, not in a tight loop
            delay(SETUP_RETRY_MS);
            continue;
        }
        TraceVerboseDump("Received Request ", count, frame);
        if (count > 0)
            processRtuRequest(slave, fd, frame, static_cast<uint32_t>(count));
    }
    rtuThreadCleanup(fd);
    return nullptr;
}

int startRtuThread(int section, const RTUOptions *options)
{
    RtuSlave *slave = &slaves[section];
    if (slave->running)
        return EBUSY;
    slave->options = *options;
    slave->stopping.store(false);
    slave->wake = SerialWakeCreate();
    if (slave->wake < 0)
        return errno;
    int r = pthread_create(&slave->thread, nullptr, rtuThread, slave);
    if (r != 0) {
        SerialWakeClose(slave->wake);
        slave->wake = -1;
        return r;
    }
    slave->running = true;
    return 0;
}

void stopRtuThreads()
{
    for (RtuSlave &slave : slaves) {
        if (!slave.running)
            continue;
        slave.stopping.store(true);
        SerialWakeRaise(slave.wake);
        pthread_mutex_lock(&dataAvailabilityMutex);
        pthread_cond_broadcast(&dataAvailabilityCondition);
        pthread_mutex_unlock(&dataAvailabilityMutex);
        pthread_join(slave.thread, nullptr);
        SerialWakeClose(slave.wake);
        slave.wake = -1;
        slave.running = false;
    }
}
