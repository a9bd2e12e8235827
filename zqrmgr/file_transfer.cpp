// The file-transfer service (see file_transfer.h). The file names come
// from the network, so a name is only ever a plain name in /kruv/: names
// with "/", ".", ".." or of more than ZQR_TRANSFER_NAME_MAX characters are
// refused, files are opened relative to the directory without following a
// symbolic link, only regular files are read or replaced, and a file
// written arrives in a temporary file (of a name no client can give) that
// replaces the old one only once it came whole.
#include "zqrmgr/file_transfer.h"

#include "common/trace.h"
#include "common/transfer.h"
#include "platform/kruv_root.h"
#include "zqrmgr/zqrmgr.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

std::atomic<unsigned> temporaryCount{0};

// The file name of a command: after the first ":", up to the next ":".
std::string fileNameOf(const char *command, uint32_t length, uint32_t wordLength)
{
    if (wordLength >= length)
        return "";
    const char *name = command + wordLength + 1;
    const char *end = static_cast<const char *>(memchr(name, ':', length - wordLength - 1));
    return std::string(name, end ? static_cast<size_t>(end - name) : length - wordLength - 1);
}

bool acceptedName(const std::string &name)
{
    return !name.empty() && name.size() <= ZQR_TRANSFER_NAME_MAX &&
           name.find('/') == std::string::npos && name != "." && name != "..";
}

int openDirectory()
{
    return open(KruvPath(ZQR_TRANSFER_DIRECTORY).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// The regular file `name` of the directory open for reading, or -1.
int openRegular(int directory, const std::string &name)
{
    int fd = openat(directory, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        close(fd);
        return -1;
    }
    return fd;
}

uint32_t readFile(int connection, const std::string &name)
{
    if (transferReadArgument(connection) != E_TRANSFER_OK)
        return E_TRANSFER_BAD_ARGUMENT;
    if (!acceptedName(name)) {
        transferSendWord(connection, 0);
        return E_TRANSFER_BAD_ARGUMENT;
    }
    int directory = openDirectory();
    int file = directory >= 0 ? openRegular(directory, name) : -1;
    uint32_t result = sendTransferDescriptor(connection, file);
    if (file >= 0)
        close(file);
    if (directory >= 0)
        close(directory);
    return result;
}

// Whether `name` may be replaced: missing, or a regular file.
bool replaceable(int directory, const std::string &name)
{
    struct stat st;
    if (fstatat(directory, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    return S_ISREG(st.st_mode);
}

// The content into a temporary file of the directory, renamed over `name`
// only when every byte came and was written.
uint32_t storeFile(int connection, int directory, const std::string &name, uint32_t size)
{
    std::string temporary = ZQR_TRANSFER_TEMPORARY_PREFIX + std::to_string(getpid()) + "." +
                            std::to_string(temporaryCount++);
    int target = -1;
    if (directory >= 0 && replaceable(directory, name))
        target = openat(directory, temporary.c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    uint32_t result = receiveTransferContent(connection, target, size);
    if (target < 0)
        return result == E_TRANSFER_SHORT_READ ? result : E_TRANSFER_NO_FILE;
    if (close(target) != 0 && result == E_TRANSFER_OK)
        result = E_TRANSFER_NO_FILE;
    if (result == E_TRANSFER_OK &&
        renameat(directory, temporary.c_str(), directory, name.c_str()) != 0)
        result = E_TRANSFER_NO_FILE;
    if (result != E_TRANSFER_OK)
        unlinkat(directory, temporary.c_str(), 0);
    return result;
}

uint32_t writeFile(int connection, const std::string &name)
{
    uint32_t size;
    uint32_t result = transferReadFileSize(connection, &size);
    if (result != E_TRANSFER_OK) {
        transferSendWord(connection, TRANSFER_ACKNOWLEDGE);
        return result;
    }
    if (!acceptedName(name)) {
        result = receiveTransferContent(connection, -1, size);
        transferSendWord(connection, TRANSFER_ACKNOWLEDGE);
        return result == E_TRANSFER_SHORT_READ ? result : E_TRANSFER_BAD_ARGUMENT;
    }
    int directory = openDirectory();
    result = storeFile(connection, directory, name, size);
    if (directory >= 0)
        close(directory);
    transferSendWord(connection, TRANSFER_ACKNOWLEDGE);
    return result;
}

// Every card is configured again at the controller's next cycle.
uint32_t reconfigure(int connection, const std::string &)
{
    if (transferReadArgument(connection) != E_TRANSFER_OK)
        return E_TRANSFER_BAD_ARGUMENT;
    SetState(E_ZQR_STATE_RECONFIGURE, 0);
    SetState(E_ZQR_STATE_RECONFIGURE, 1);
    transferSendWord(connection, TRANSFER_ACKNOWLEDGE);
    return E_TRANSFER_OK;
}

const struct {
    const char *word;
    uint32_t (*run)(int connection, const std::string &name);
} commands[] = {
    {"readFile", readFile},
    {"writeFile", writeFile},
    {"reconfigure", reconfigure},
};

} // namespace

uint32_t HandleTransferRequest(int connection)
{
    char command[ZQR_TRANSFER_COMMAND_SIZE + 1];
    uint32_t length = 0;
    uint32_t r = transferReadCommand(connection, command, ZQR_TRANSFER_COMMAND_SIZE, &length);
    if (r != E_TRANSFER_OK)
        return r;
    const char *colon = static_cast<const char *>(memchr(command, ':', length));
    uint32_t wordLength = colon ? static_cast<uint32_t>(colon - command) : length;
    for (const auto &c : commands)
        if (transferCommandIs(command, wordLength, c.word))
            return c.run(connection, fileNameOf(command, length, wordLength));
    return E_TRANSFER_UNKNOWN_COMMAND;
}

void *netCtrlThread(void *)
{
    transferServe(ZQR_FILE_TRANSFER_PORT, HandleTransferRequest);
    return nullptr;
}
