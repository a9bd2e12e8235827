// The serial lines of the KRUV: the notification loop of one frame
// reception, the input and output character counts, RTS, and writes that
// cannot hang on a peer that stopped reading.
//
// On the card a reception is a private channel that receives two kinds of
// pulse: the line's input notification (armed with ionotify) and a one-shot
// timer. Here the channel is an epoll set, the timer a timerfd; a pulse a
// thread sends to its own loop is queued in the loop. A loop may also watch
// a wake-up (SerialWakeCreate) that another thread raises to end the
// reception: it stays raised, so every later wait sees it at once.
//
// One loop belongs to one thread; the wake-up may be raised from any thread.
#pragma once

#include <cstddef>
#include <cstdint>

enum {
    SERIAL_NOTIFY_ARMED = 0,   // the input notification will come as a pulse
    SERIAL_NOTIFY_PENDING = 1, // input is already waiting: nothing was armed
    SERIAL_PULSE_QUEUE = 4,    // pulses a loop keeps for itself
};

struct SerialLoop {
    int epollFd = -1;
    int timerFd = -1;
    int lineFd = -1; // the line whose input notification is armed
    int inputCode = 0;
    int timerCode = 0;
    int wakeFd = -1;
    int wakeCode = 0;
    int queued[SERIAL_PULSE_QUEUE] = {};
    int queuedCount = 0;
};

// The loop's channel; its input notifications arrive with `inputCode`, a
// raised `wake` (-1: none) with `wakeCode`. 0, or -1 with errno.
int SerialLoopCreate(SerialLoop *loop, int inputCode, int wake, int wakeCode);

// The loop's one-shot timer, arriving with `code`. 0, or -1 with errno.
int SerialLoopTimerCreate(SerialLoop *loop, int code);

// Arms the timer to fire once after `microseconds`, or disarms it with 0.
// 0, or -1 with errno.
int SerialLoopTimerSet(SerialLoop *loop, uint32_t microseconds);

// Arms the input notification of line `fd` once (ionotify): SERIAL_NOTIFY_
// PENDING when input is already waiting, SERIAL_NOTIFY_ARMED, or -1 with
// errno.
int SerialNotifyInput(SerialLoop *loop, int fd);

// Sends a pulse with `code` to the loop itself; 0, or -1 (EAGAIN) when its
// queue is full.
int SerialLoopPulse(SerialLoop *loop, int code);

// Waits for the next pulse and returns its code: queued pulses first, then
// a raised wake-up, the timer, the input notification. -1 with errno when
// the wait fails.
int SerialLoopWait(SerialLoop *loop);

// Releases the channel and the timer; harmless on a loop half created or
// already released.
void SerialLoopRelease(SerialLoop *loop);

// Characters waiting in the line's input queue (tcischars); -1 on error.
int tcischars(int fd);

// Characters still in the line's output queue; -1 on error.
int SerialOutputCount(int fd);

// Sets or clears RTS with the modem-control requests: 0, or -1 with errno
// (a pty has no modem lines: ENOTTY).
int SerialSetRts(int fd, int on);

// Writes all `length` bytes to the line. A line whose peer does not take
// the bytes is given at most `timeoutMs` for the whole write; a raised
// `wake` (-1: none) ends it at once. The number of bytes written, or -1
// with errno when the first write fails.
long SerialWrite(int fd, const void *bytes, size_t length, int wake, int timeoutMs);

// Waits, polling every `pollUs` microseconds, until the line's output queue
// is empty and, where the driver reports it, the UART has sent the last
// character (TIOCOUTQ counts only the tty's own buffer), for at most
// `limitUs`: 1 when it emptied, 0 when the count cannot be read, -1 when
// the limit passed first.
int SerialDrain(int fd, uint32_t pollUs, uint32_t limitUs);

// A wake-up for serial threads: created lowered, raised once for good.
int SerialWakeCreate(); // a descriptor, or -1 with errno
void SerialWakeRaise(int wake);
void SerialWakeClose(int wake);
