// The drain of a serial line on descriptors of this machine: a pty, whose
// driver reports no transmitter state, counts as drained by its output
// queue alone; a descriptor that is no terminal cannot be drained.
#include "platform/serial.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

namespace
{

TEST(SerialDrain, APtyDrainsByItsOutputQueueAndAPipeNot)
{
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    int line = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(line, 0);
    ASSERT_EQ(SerialWrite(line, "\x01\x03\x02\x00\x64", 5, -1, 1000), 5);
    // The limit is generous: a drain that waited for a transmitter state
    // the pty never reports would run into it and give -1.
    EXPECT_EQ(SerialDrain(line, 10, 2000000), 1);
    char got[8] = {};
    EXPECT_EQ(read(master, got, sizeof got), 5);

    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    EXPECT_EQ(SerialDrain(pipeEnds[1], 10, 1000), 0);
    for (int fd : {line, master, pipeEnds[0], pipeEnds[1]})
        close(fd);
}

} // namespace
