// The transfer framing of the two file services of the KRUV: fbusmgr's
// configuration transfer service (port 16002) and zqrmgr's file-transfer
// service (port 16001). One exchange per connection:
//
//   server: greeting u32 1
//   client: u32 n, then n bytes of command text (ending at its first zero
//           byte, or after n bytes)
//   both:   the command's own exchange, built from argument words (client,
//           must be 0), files out (server: u32 size, then the bytes in
//           pieces of 512), files in (client: u32 size, then the bytes) and
//           acknowledge words (server, 0)
//   server: u32 result code (E_TRANSFER_*), then the server closes
//
// Every number on the wire is a u32, big-endian.
//
// The server loop serves one connection at a time in the calling thread.
// Every read and write of a connection waits at most TRANSFER_IO_TIMEOUT_MS,
// and a whole exchange, greeting to result, lasts at most
// TRANSFER_EXCHANGE_TIMEOUT_MS: a client that stalls, or one that trickles
// its bytes, fails with a short read instead of holding the service from
// the next client.
#pragma once

#include <cstddef>
#include <cstdint>

enum TransferResult : uint32_t {
    E_TRANSFER_OK = 0,
    E_TRANSFER_SHORT_READ = 1,       // a length, text, size or content ended early
    E_TRANSFER_COMMAND_TOO_LONG = 2, // n above the service's command buffer; not read
    E_TRANSFER_UNKNOWN_COMMAND = 3,
    E_TRANSFER_BAD_ARGUMENT = 4,     // argument word missing or not 0; a file-in size
                                     // above TRANSFER_MAX_FILE_SIZE
    E_TRANSFER_CONFIG_REJECTED = 10, // writeConfig: the received configuration was rejected
    E_TRANSFER_NO_FILE = 13,         // the file to send does not open; the file to
                                     // receive cannot be created or written
};

enum {
    TRANSFER_GREETING = 1,
    TRANSFER_ACKNOWLEDGE = 0,
    TRANSFER_PIECE_SIZE = 512,
    TRANSFER_LISTEN_BACKLOG = 1,
    TRANSFER_IO_TIMEOUT_MS = 10000,
    TRANSFER_EXCHANGE_TIMEOUT_MS = 30000,
    // Files in and out: a size above this is refused rather than written to
    // disk or held in memory.
    TRANSFER_MAX_FILE_SIZE = 16 * 1024 * 1024,
};

// Writes all `length` bytes. Returns length (0 at once for 0), or -1 when a
// write fails or writes nothing. Retries a write interrupted by a signal and
// goes on after partial writes; never raises SIGPIPE. On the connection of
// an exchange bound (below) each wait ends at its deadline; past it, only
// what the socket takes at once is written.
long writeAll(int fd, const void *buffer, size_t length);

// Reads `length` bytes. Returns length, the number read before end of file
// when the peer closes early, or -1 on an error (a time-out included).
// Retries an interrupted read; 0 at once for 0. On the connection of an
// exchange bound each wait ends at its deadline, and past it every read
// fails.
long readAll(int fd, void *buffer, size_t length);

// The time bound of one exchange: while it lives, the reads and writes of
// `connection` in this thread (every routine below reads and writes through
// readAll and writeAll) wait at most TRANSFER_IO_TIMEOUT_MS each and no
// later than `limitMs` after the bound began, on the monotonic clock of
// platform/clock.h. One bound per thread at a time.
class TransferExchangeBound
{
  public:
    TransferExchangeBound(int connection, uint32_t limitMs);
    ~TransferExchangeBound();
    TransferExchangeBound(const TransferExchangeBound &) = delete;
    TransferExchangeBound &operator=(const TransferExchangeBound &) = delete;
};

// One u32 word, big-endian. 0 when the 4 bytes went or came, else -1.
int transferSendWord(int fd, uint32_t word);
int transferReadWord(int fd, uint32_t *word);

// Reads the command length and text into `command` (room for `capacity`
// bytes and a final zero): E_TRANSFER_OK with the text's length up to its
// first zero byte in *length; E_TRANSFER_SHORT_READ; or
// E_TRANSFER_COMMAND_TOO_LONG for n above capacity (the text is not read).
uint32_t transferReadCommand(int fd, char *command, uint32_t capacity, uint32_t *length);

// True when the command text (of `length` bytes) is exactly `name`.
bool transferCommandIs(const char *command, uint32_t length, const char *name);

// The argument word: E_TRANSFER_OK when it came and is 0, else
// E_TRANSFER_BAD_ARGUMENT.
uint32_t transferReadArgument(int fd);

// File out of the file at `path` (a file-system path): the size, then the
// bytes. The file is read whole first, so the size sent is the size of the
// bytes then sent. A file that does not open (or is larger than
// TRANSFER_MAX_FILE_SIZE) is sent as size 0: E_TRANSFER_NO_FILE; else
// E_TRANSFER_OK, also when the client stopped reading.
uint32_t sendTransferFile(int fd, const char *path);
// The same from a descriptor open for reading (-1: size 0,
// E_TRANSFER_NO_FILE); the caller closes it.
uint32_t sendTransferDescriptor(int fd, int file);

// File in into `path` (created or truncated): E_TRANSFER_OK when every
// announced byte came and was written; E_TRANSFER_SHORT_READ when the size
// or the content came short; E_TRANSFER_BAD_ARGUMENT for a size above
// TRANSFER_MAX_FILE_SIZE (no content read, no file touched);
// E_TRANSFER_NO_FILE when the target cannot be created or written: the
// announced bytes are then read and dropped, so the exchange keeps its form.
uint32_t receiveTransferFile(int fd, const char *path);
// Its two halves, for a service that opens the target itself: the size
// word (E_TRANSFER_SHORT_READ, E_TRANSFER_BAD_ARGUMENT above
// TRANSFER_MAX_FILE_SIZE, else E_TRANSFER_OK), then `size` content bytes
// written to `target` (-1: read and dropped, E_TRANSFER_NO_FILE), with the
// results of receiveTransferFile.
uint32_t transferReadFileSize(int fd, uint32_t *size);
uint32_t receiveTransferContent(int fd, int target, uint32_t size);

// The command exchange of one connection, after the greeting; returns the
// result code that the server sends before closing.
typedef uint32_t (*TransferHandler)(int connection);

// One connection of the service, to its end: bounds its reads and writes
// and the whole exchange (TRANSFER_EXCHANGE_TIMEOUT_MS), sends the
// greeting, runs the handler, sends its result, closes the connection.
void transferServeConnection(int connection, TransferHandler handler);

// The service: a TCP socket with address reuse bound to every local
// address on `port`, a listen backlog of 1, then forever: accept one
// connection and serve it (transferServeConnection). A socket that cannot
// be created ends the program with status 1 ("FBUSTCPMGR: cannot create
// socket "); a failed bind returns ("FBUSTCPMGR: cannot bind the socket "),
// the service is off; a failed accept is logged and the service accepts
// again.
void transferServe(uint16_t port, TransferHandler handler);
