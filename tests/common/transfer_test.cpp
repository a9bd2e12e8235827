// The transfer framing on a socket pair: the command text, files out and
// in, with the bad inputs of each.
#include "common/transfer.h"
#include "platform/clock.h"
#include "tests/support/proc.h"

#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

namespace
{

// Plays the peer of the transfer functions from the same thread: raw bytes go in at fds[1] through
// client(), the function under test works on fds[0], and its replies come back through sent().
// word() builds the four-byte size, high byte first, so word(10) is 00 00 00 0A. The table tests
// call TearDown and SetUp for each row, because a row may leave unread bytes and a shut-down
// stream behind.
std::string word(uint32_t w)
{
    return std::string{char(w >> 24), char(w >> 16), char(w >> 8), char(w)};
}

// The server's end and the client's end of one connection.
class TransferFraming : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
    }
    void TearDown() override
    {
        if (fds[0] >= 0)
            close(fds[0]);
        if (fds[1] >= 0)
            close(fds[1]);
    }
    int server() const
    {
        return fds[0];
    }
    // The client sends `bytes`, then closes its end when `closeAfter` is set.
    void client(const std::string &bytes, bool closeAfter)
    {
        ASSERT_EQ(writeAll(fds[1], bytes.data(), bytes.size()), long(bytes.size()));
        if (closeAfter)
            shutdown(fds[1], SHUT_WR);
    }
    // What the server sent, up to `n` bytes.
    std::string sent(size_t n)
    {
        std::string s(n, '\0');
        long got = readAll(fds[1], &s[0], n);
        s.resize(got > 0 ? size_t(got) : 0);
        return s;
    }

    int fds[2] = {-1, -1};
    TempRoot root;
};

TEST_F(TransferFraming, CommandText)
{
    struct Case {
        const char *what;
        std::string bytes;
        uint32_t result;
        std::string text;
    } cases[] = {
        {"a command", word(10) + "readConfig", E_TRANSFER_OK, "readConfig"},
        {"ended by a zero byte", word(8) + std::string("read\0xyz", 8), E_TRANSFER_OK, "read"},
        {"256 bytes without a zero", word(256) + std::string(256, 'w'), E_TRANSFER_OK,
         std::string(256, 'w')},
        {"257 bytes", word(257) + std::string(257, 'w'), E_TRANSFER_COMMAND_TOO_LONG, ""},
        {"a short text", word(9) + "read", E_TRANSFER_SHORT_READ, ""},
        {"a short length", std::string("\0\0", 2), E_TRANSFER_SHORT_READ, ""},
    };
    for (const Case &c : cases) {
        TearDown();
        SetUp();
        client(c.bytes, true);
        char command[257];
        // No row expects a length of 99, so a length left unset fails the text comparison.
        uint32_t length = 99;
        EXPECT_EQ(transferReadCommand(server(), command, 256, &length), c.result) << c.what;
        if (c.result == E_TRANSFER_OK) {
            EXPECT_EQ(std::string(command, length), c.text) << c.what;
            EXPECT_TRUE(transferCommandIs(command, length, c.text.c_str())) << c.what;
        }
        if (c.result == E_TRANSFER_COMMAND_TOO_LONG) { // the text stays unread
            EXPECT_EQ(readAll(server(), command, 4), 4);
        }
    }
    // The first ten bytes agree, but the name has eleven, so a matching prefix must not count as
    // the command.
    EXPECT_FALSE(transferCommandIs("readConfigX", 10, "readConfigX"));
}

TEST_F(TransferFraming, FileOutSendsTheSizeOfWhatFollows)
{
    // The differing last byte makes a lost or misplaced end of the content visible.
    std::string content(1300, 'x');
    content[1299] = 'y';
    root.writeFile("/kruv/out.cfg", content);
    EXPECT_EQ(sendTransferFile(server(), root.file("/kruv/out.cfg").c_str()), E_TRANSFER_OK);
    EXPECT_EQ(sent(4), word(1300));
    EXPECT_EQ(sent(1300), content);
    // A missing file still sends a size word, so the client has an answer to read.
    EXPECT_EQ(sendTransferFile(server(), root.file("/kruv/none.cfg").c_str()), E_TRANSFER_NO_FILE);
    EXPECT_EQ(sent(4), word(0));
}

TEST_F(TransferFraming, FileIn)
{
    const std::string target = root.file("/kruv/in.cfg");
    const std::string nowhere = root.file("/kruv/no/such/dir/in.cfg");
    struct Case {
        const char *what;
        std::string bytes;
        // Refers to one of the two strings above, which outlive the table.
        const std::string &path;
        uint32_t result;
        std::string file; // what the target holds afterwards, "-" for no file
    } cases[] = {
        {"a whole file", word(5) + "hello", target, E_TRANSFER_OK, "hello"},
        {"an empty file", word(0), target, E_TRANSFER_OK, ""},
        {"content cut short", word(10) + "abc", target, E_TRANSFER_SHORT_READ, "abc"},
        {"a size cut short", std::string("\0", 1), target, E_TRANSFER_SHORT_READ, "-"},
        {"a size too large", word(0xFFFFFFFFu) + "abc", target, E_TRANSFER_BAD_ARGUMENT, "-"},
        {"a target that cannot be created", word(5) + "hello" + word(0x1234), nowhere,
         E_TRANSFER_NO_FILE, "-"},
    };
    for (const Case &c : cases) {
        TearDown();
        SetUp();
        // Without this the file of the row before would remain and hide that a refused size
        // creates none.
        remove(target.c_str());
        client(c.bytes, true);
        EXPECT_EQ(receiveTransferFile(server(), c.path.c_str()), c.result) << c.what;
        bool exists = access(c.path.c_str(), F_OK) == 0;
        EXPECT_EQ(exists ? root.readFile(c.path.substr(root.path().size())) : "-", c.file)
            << c.what;
    }
    // The content of the uncreatable target was read and dropped.
    uint32_t next = 0;
    // Works on the connection of the last row, which stays open after the loop, so that row has to
    // remain last. Its five content bytes are gone and the following word is next.
    EXPECT_EQ(transferReadWord(server(), &next), 0);
    EXPECT_EQ(next, 0x1234u);
}

TEST_F(TransferFraming, WholeReadsAndWrites)
{
    EXPECT_EQ(writeAll(server(), "", 0), 0);
    char b[8];
    EXPECT_EQ(readAll(server(), b, 0), 0);
    client("abc", true);
    EXPECT_EQ(readAll(server(), b, 5), 3); // the peer closed early
    close(fds[1]);
    // Keeps TearDown from closing a descriptor number that may by then belong to something else.
    fds[1] = -1;
    EXPECT_EQ(writeAll(server(), "abc", 3), -1); // no SIGPIPE
}

// The bytes that wait in the receive queue of `fd`.
int unread(int fd)
{
    int n = -1;
    return ioctl(fd, FIONREAD, &n) == 0 ? n : -1;
}

// The handler of a service that takes one file in, whatever the command.
std::string fileInTarget;
uint32_t takeOneFile(int connection)
{
    char command[257];
    uint32_t length = 0;
    uint32_t r = transferReadCommand(connection, command, 256, &length);
    return r != E_TRANSFER_OK ? r : receiveTransferFile(connection, fileInTarget.c_str());
}

// A whole exchange, greeting to result, is bounded, whatever the client
// keeps sending: on the fake clock the client sends part of its exchange,
// time passes, then the client sends the rest. Past the bound the element
// under way fails as if cut short (result 1); within it the exchange goes on.
TEST_F(TransferFraming, AnExchangeEndsAtItsBound)
{
    fileInTarget = root.file("/kruv/in.cfg");
    const std::string command = word(11) + "writeConfig";
    struct Case {
        const char *what;
        std::string before;
        uint64_t passMs;
        std::string after;
        uint32_t result;
        std::string file; // what the target holds afterwards, "-" for no file
    } cases[] = {
        {"the command text", word(11) + "writ", 30001, "eConfig" + word(5) + "hello",
         E_TRANSFER_SHORT_READ, "-"},
        {"the file size", command + std::string(2, '\0'), 30001, std::string("\0\5", 2) + "hello",
         E_TRANSFER_SHORT_READ, "-"},
        {"the file content", command + word(5) + "he", 30001, "llo", E_TRANSFER_SHORT_READ, ""},
        {"within the bound", command + word(5) + "he", 29000, "llo", E_TRANSFER_OK, "hello"},
    };
    for (const Case &c : cases) {
        TearDown();
        SetUp();
        remove(fileInTarget.c_str());
        FakeClockInstall(1000000000000ull);
        int connection = server();
        std::thread service(transferServeConnection, connection, takeOneFile);
        fds[0] = -1;                                           // the service closes it
        EXPECT_EQ(sent(4), word(TRANSFER_GREETING)) << c.what; // the bound has begun
        client(c.before, false);
        EXPECT_TRUE(WaitFor(
            10000, [&] { return unread(connection) == 0; }, 1))
            << c.what;
        FakeClockAdvance(c.passMs * 1000000);
        client(c.after, false);
        EXPECT_EQ(sent(4), word(c.result)) << c.what;
        EXPECT_EQ(sent(1), "") << c.what; // then the service closes
        service.join();
        FakeClockRemove();
        bool exists = access(fileInTarget.c_str(), F_OK) == 0;
        EXPECT_EQ(exists ? root.readFile("/kruv/in.cfg") : "-", c.file) << c.what;
    }
}

} // namespace
