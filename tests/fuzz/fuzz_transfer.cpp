// The transfer framing: any bytes as what a client sends to a small service
// built of the framing's pieces (a command of at most 32 bytes, an
// argument word, a file in, the same file out again). What each piece
// reports is checked against the bytes it was given: the command text up
// to its first zero byte, a word that is 0, a file of exactly the
// announced bytes, a short read only when the input ended early.
#include "common/transfer.h"
#include "tests/fuzz/support.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace
{
const uint32_t COMMAND_CAPACITY = 32;

struct Outcome {
    uint32_t command = ~0u, argument = ~0u, fileIn = ~0u, fileOut = ~0u;
    std::string text;
};
Outcome outcome;
std::string target;

void serve(int fd)
{
    outcome = Outcome();
    char command[COMMAND_CAPACITY + 1];
    uint32_t length = 0;
    outcome.command = transferReadCommand(fd, command, COMMAND_CAPACITY, &length);
    if (outcome.command == E_TRANSFER_OK) {
        outcome.text.assign(command, length);
        FUZZ_CHECK(transferCommandIs(command, length, outcome.text.c_str()), "a command is itself");
        outcome.argument = transferReadArgument(fd);
        outcome.fileIn = receiveTransferFile(fd, target.c_str());
        if (outcome.fileIn == E_TRANSFER_OK)
            outcome.fileOut = sendTransferFile(fd, target.c_str());
    }
    close(fd);
}

// Reads a big-endian word of the input at *at; false when fewer than 4
// bytes are left (they are consumed all the same, as a read would).
bool word(const uint8_t *data, size_t size, size_t *at, uint32_t *value)
{
    if (size - *at < 4) {
        *at = size;
        return false;
    }
    uint32_t wire;
    memcpy(&wire, data + *at, 4);
    *value = ntohl(wire);
    *at += 4;
    return true;
}

std::string fileText()
{
    std::ifstream in(target, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What the pieces must have reported for the input, step by step.
void expect(const uint8_t *data, size_t size, const std::vector<uint8_t> &answer)
{
    size_t at = 0;
    uint32_t n = 0;
    if (!word(data, size, &at, &n))
        return FUZZ_CHECK(outcome.command == E_TRANSFER_SHORT_READ, "a missing length");
    if (n > COMMAND_CAPACITY)
        return FUZZ_CHECK(outcome.command == E_TRANSFER_COMMAND_TOO_LONG, "a long command");
    if (size - at < n)
        return FUZZ_CHECK(outcome.command == E_TRANSFER_SHORT_READ, "a short command");
    FUZZ_CHECK(outcome.command == E_TRANSFER_OK, "a whole command");
    FUZZ_CHECK(outcome.text == std::string(reinterpret_cast<const char *>(data + at),
                                           strnlen(reinterpret_cast<const char *>(data + at), n)),
               "the command text ends at its first zero byte");
    at += n;
    uint32_t argument = 1;
    bool came = word(data, size, &at, &argument);
    FUZZ_CHECK(outcome.argument ==
                   (came && argument == 0 ? E_TRANSFER_OK : E_TRANSFER_BAD_ARGUMENT),
               "the argument word");
    uint32_t fileSize = 0;
    if (!word(data, size, &at, &fileSize))
        return FUZZ_CHECK(outcome.fileIn == E_TRANSFER_SHORT_READ, "a missing file size");
    if (fileSize > TRANSFER_MAX_FILE_SIZE)
        return FUZZ_CHECK(outcome.fileIn == E_TRANSFER_BAD_ARGUMENT, "a file too large");
    size_t got = size - at < fileSize ? size - at : fileSize;
    std::string content(reinterpret_cast<const char *>(data + at), got);
    FUZZ_CHECK(fileText() == content, "the file holds the bytes that came");
    if (got < fileSize)
        return FUZZ_CHECK(outcome.fileIn == E_TRANSFER_SHORT_READ, "a short file");
    FUZZ_CHECK(outcome.fileIn == E_TRANSFER_OK && outcome.fileOut == E_TRANSFER_OK, "a whole file");
    uint32_t wire = htonl(fileSize);
    std::string sent(reinterpret_cast<const char *>(&wire), 4);
    sent += content;
    FUZZ_CHECK(std::string(answer.begin(), answer.end()) == sent, "the file out is size and bytes");
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    target = FuzzRoot() + "/tmp/received";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    remove(target.c_str());
    std::vector<uint8_t> answer = FuzzExchange(data, size, serve);
    expect(data, size, answer);
    return 0;
}
