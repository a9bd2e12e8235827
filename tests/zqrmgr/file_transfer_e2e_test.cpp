// zqrmgr's file-transfer service (port 16001, in a network namespace of
// the test's own) with the tests' own transfer client: files read and
// written in /kruv/, refused names that touch nothing outside it, a client
// cut in the middle of a file, and the reconfigure command.
#include "tests/support/netns.h"
#include "tests/support/transfer_client.h"
#include "tests/zqrmgr/zqr_system.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace
{

const uint16_t PORT = 16001;

// The names in a directory, sorted.
std::vector<std::string> namesIn(const std::string &path)
{
    std::vector<std::string> names;
    if (DIR *d = opendir(path.c_str())) {
        while (dirent *e = readdir(d))
            names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

class ZqrFileTransfer : public ZqrSystemTest
{
  protected:
    void SetUp() override
    {
        ZqrSystemTest::SetUp();
        std::string why;
        if (!EnterPrivateNetwork(&why))
            GTEST_SKIP() << "needs a network namespace of its own for port 16001: " << why;
        writeCardList("");
        ASSERT_NO_FATAL_FAILURE(startZqrmgr());
    }

    // Connects and takes the greeting; then the command.
    void begin(TransferClient &c, const std::string &command)
    {
        ASSERT_TRUE(c.connected());
        ASSERT_EQ(c.word(), 1u);
        ASSERT_TRUE(c.sendCommand(command));
    }
    // readFile: the content, or "<none>" for size 0; the result.
    uint64_t readFile(const std::string &name, std::string *content, uint32_t argument = 0)
    {
        TransferClient c(PORT);
        begin(c, "readFile:" + name);
        c.sendWord(argument);
        if (argument != 0)
            return c.word();
        EXPECT_TRUE(c.readFile(content));
        return c.word();
    }
    // writeFile: the acknowledgement and the result.
    uint64_t writeFile(const std::string &name, const std::string &content)
    {
        TransferClient c(PORT);
        begin(c, "writeFile:" + name);
        c.sendFile(content);
        EXPECT_EQ(c.word(), 0u);
        return c.word();
    }
};

TEST_F(ZqrFileTransfer, FilesAreReadAndWrittenInKruv)
{
    std::string big(1300, 'x');
    for (size_t i = 0; i < big.size(); i++)
        big[i] = static_cast<char>('a' + i % 26);
    EXPECT_EQ(writeFile("zqr_config_10.0.0.1.xml", big), 0u);
    EXPECT_EQ(root.readFile("/kruv/zqr_config_10.0.0.1.xml"), big);
    std::string got;
    EXPECT_EQ(readFile("zqr_config_10.0.0.1.xml", &got), 0u);
    EXPECT_EQ(got, big);
    EXPECT_EQ(writeFile("empty", ""), 0u);
    EXPECT_EQ(root.readFile("/kruv/empty"), "");

    // A name that no file has; a bad argument gets its result alone.
    EXPECT_EQ(readFile("none.cfg", &got), 13u);
    EXPECT_EQ(got, "");
    EXPECT_EQ(readFile("empty", &got, 1), 4u);

    // The command text ends at its first zero byte; unknown words get 3.
    TransferClient c(PORT);
    begin(c, std::string("readFile:empty\0/../x", 20));
    c.sendWord(0);
    EXPECT_TRUE(c.readFile(&got));
    EXPECT_EQ(c.word(), 0u);
    TransferClient unknown(PORT);
    begin(unknown, "deleteFile:empty");
    EXPECT_EQ(unknown.word(), 3u);
    EXPECT_TRUE(unknown.closedByPeer());
}

// Names that are not plain names of regular files in /kruv/: nothing is
// read or written outside it, and what they name stays as it was.
TEST_F(ZqrFileTransfer, RefusedNamesTouchNothing)
{
    root.writeFile("/outside.txt", "secret");
    root.writeFile("/kruv/sub/inner.txt", "inner");
    ASSERT_EQ(symlink(root.file("/outside.txt").c_str(), root.file("/kruv/link").c_str()), 0);
    const struct {
        std::string name;
        uint32_t result;
    } cases[] = {
        {"../outside.txt", 4},      {"sub/inner.txt", 4}, {"..", 4},   {".", 4}, {"", 4},
        {std::string(256, 'n'), 4}, {"link", 13},         {"sub", 13},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name.substr(0, 20));
        std::string got = "unread";
        EXPECT_EQ(readFile(c.name, &got), c.result);
        EXPECT_EQ(got, "");
        EXPECT_EQ(writeFile(c.name, "overwritten"), c.result);
    }
    EXPECT_EQ(root.readFile("/outside.txt"), "secret");
    EXPECT_EQ(root.readFile("/kruv/sub/inner.txt"), "inner");
    struct stat st;
    ASSERT_EQ(lstat(root.file("/kruv/link").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    // 255 characters is a name.
    EXPECT_EQ(writeFile(std::string(255, 'n'), "long"), 0u);
    EXPECT_EQ(root.readFile("/kruv/" + std::string(255, 'n')), "long");

    // A command of 1,025 bytes is not read.
    TransferClient c(PORT);
    ASSERT_EQ(c.word(), 1u);
    c.sendWord(1025);
    EXPECT_EQ(c.word(), 2u);
}

// A client that goes away in the middle of a file leaves the old file
// whole, and the service serves the next client.
TEST_F(ZqrFileTransfer, ACutClientLeavesTheOldFileWhole)
{
    root.writeFile("/kruv/zqr_info.cfg", "old list");
    {
        TransferClient c(PORT);
        begin(c, "writeFile:zqr_info.cfg");
        c.sendWord(1300);
        c.sendBytes(std::string(1000, 'z'));
    }
    std::string got;
    EXPECT_EQ(readFile("zqr_info.cfg", &got), 0u);
    EXPECT_EQ(got, "old list");
    EXPECT_TRUE(zqrmgr->running());
}

// A client that announces a large file and then trickles it, one byte
// now and then, is dropped when its exchange has lasted 30 s: the
// acknowledgement and result 1. The old file stays whole, nothing else is
// left in /kruv/, and the next client, waiting meanwhile, is served.
TEST_F(ZqrFileTransfer, ATricklingClientDoesNotHoldTheService)
{
    root.writeFile("/kruv/zqr_info.cfg", "old list");
    std::vector<std::string> files = namesIn(root.file("/kruv"));
    TransferClient trickling(PORT);
    begin(trickling, "writeFile:zqr_info.cfg");
    trickling.sendWord(1000000);
    TransferClient next(PORT);
    ASSERT_TRUE(next.connected());
    // Without the bound, the service would wait for it all the 70 s.
    ASSERT_TRUE(trickling.trickle(4000, 70000));
    EXPECT_EQ(trickling.word(), 0u);
    EXPECT_EQ(trickling.word(), 1u);
    EXPECT_TRUE(trickling.closedByPeer());

    EXPECT_EQ(next.word(), 1u);
    next.sendCommand("readFile:zqr_info.cfg");
    next.sendWord(0);
    std::string got;
    EXPECT_TRUE(next.readFile(&got));
    EXPECT_EQ(got, "old list");
    EXPECT_EQ(next.word(), 0u);
    EXPECT_EQ(namesIn(root.file("/kruv")), files);
}

// reconfigure makes the controller configure the card again.
TEST_F(ZqrFileTransfer, ReconfigureConfiguresTheCardsAgain)
{
    ZqrCardSim card(root, "b");
    card.useBeta1();
    ASSERT_NO_FATAL_FAILURE(startCard(card));
    card.ctl({"value", "5", "2.5"});
    // The card list written over the service.
    EXPECT_EQ(writeFile("zqr_info.cfg", card.listEntry(6)), 0u);
    {
        TransferClient c(PORT);
        begin(c, "reconfigure");
        c.sendWord(0);
        EXPECT_EQ(c.word(), 0u);
        EXPECT_EQ(c.word(), 0u);
    }
    ASSERT_TRUE(waitValue(0, 5, 2.5f)) << zqrmgr->output();
    size_t mark = zqrmgr->output().size();
    TransferClient c(PORT);
    begin(c, "reconfigure");
    c.sendWord(0);
    EXPECT_EQ(c.word(), 0u);
    EXPECT_EQ(c.word(), 0u);
    EXPECT_TRUE(waitOutputAfter(mark, "ZQRControllerV1 ZQRClean kill thread", 10000))
        << zqrmgr->output().substr(mark);
    EXPECT_TRUE(waitOutputAfter(mark, "zqrController: card configuration successfull.", 10000));
    EXPECT_TRUE(waitValue(0, 5, 2.5f)) << zqrmgr->output();
    std::string info = card.ctl({"info"});
    EXPECT_NE(info.find("setConfigs=2"), std::string::npos) << info;
}

} // namespace
