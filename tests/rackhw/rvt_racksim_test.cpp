// The RVT driver against a card of the real simulated rack: racksim runs
// the card in its own process at its own pace, and racksim-ctl sets its
// values and faults, as in the demo and the system tests.
#include "common/trace.h"
#include "rackhw/dpram.h"
#include "rackhw/rvt.h"
#include "rackhw/rvt_config.h"
#include "rackhw/vme.h"
#include "tests/support/rack_system.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <vector>

namespace
{

const int SLOT = 3;

class RvtRacksimTest : public RackSystemTest
{
  protected:
    void SetUp() override
    {
        RackSystemTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(startRacksim("insert 3 RVT\n"));
        Map_VME();
    }
    void TearDown() override
    {
        TraceSetVerbose(0);
        RackSystemTest::TearDown();
        unsetenv("KRUV_ROOT");
    }
    static uint64_t now()
    {
        return GetMonotonicMillis();
    }
};

// An upload then a download of a changed image: the card runs the new
// image, its sums agree with the driver's, and uploading gives it back.
TEST_F(RvtRacksimTest, UploadDownloadRoundTrip)
{
    std::vector<uint16_t> img(RVT_CFG_WORDS);
    ASSERT_EQ(1, UploadConfig_RVT(SLOT, img.data()));
    for (int i = 0; i < RVT_CFG_WORDS; i += 13)
        img[i] = (uint16_t)(img[i] ^ 0x5AA5);
    ASSERT_EQ(1, DownloadConfig_RVT(SLOT, img.data()));

    std::vector<uint16_t> back(RVT_CFG_WORDS);
    ASSERT_EQ(1, UploadConfig_RVT(SLOT, back.data()));
    EXPECT_EQ(img, back);
    TachoParameters tp;
    ASSERT_EQ(1, ReadTachoParams_RVT(SLOT, &tp));
    EXPECT_EQ(RvtBlockSum(img.data(), RVT_STD_CFG_WORDS), tp.stdCfgSum);
    std::string info = ctl({"rvt-info", "3"});
    EXPECT_NE(std::string::npos, info.find("commits=1 ")) << info;
    char sum[16];
    snprintf(sum, sizeof sum, "stdsum=%08x", tp.stdCfgSum);
    EXPECT_NE(std::string::npos, info.find(sum)) << info;
}

// Sums that stay wrong fail the upload after three attempts; the card's
// image is untouched and a clean upload works again afterwards.
TEST_F(RvtRacksimTest, CorruptedSumsFailTheUpload)
{
    ctl({"rvt-badsum", "3", "3", "8"});
    std::vector<uint16_t> img(RVT_CFG_WORDS);
    EXPECT_EQ(0, UploadConfig_RVT(SLOT, img.data()));
    ctl({"rvt-nofault", "3"});
    EXPECT_EQ(1, UploadConfig_RVT(SLOT, img.data()));
}

// A card that never answers: the request ends after about 120 ms with the
// time-out line once.
TEST_F(RvtRacksimTest, NoAnswerTimesOut)
{
    ctl({"rvt-noanswer", "3"});
    uint16_t status[RVT_STATUS_WORDS] = {0x1234};
    TraceSetVerbose(1);
    testing::internal::CaptureStdout();
    uint64_t start = now();
    int result = ReadStatus_RVT(SLOT, status);
    uint64_t took = now() - start;
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(0, result);
    EXPECT_GE(took, 120u);
    EXPECT_LT(took, 1000u);
    EXPECT_EQ(0x1234, status[0]);
    std::regex line("RVTDRV: slot# 3 mbx read answer timeout for req=19 [0-9]+ ms \n");
    EXPECT_EQ(1, std::distance(std::sregex_iterator(out.begin(), out.end(), line),
                               std::sregex_iterator()))
        << out;
}

// Busy on every attempt of the standard block: three waits that end in
// the time-out line, the failure line, nothing committed. (A busy wait
// lasts the full second; the bound below leaves room for a slow racksim.)
TEST_F(RvtRacksimTest, BusyThreeTimesFailsTheDownload)
{
    std::vector<uint16_t> img(RVT_CFG_WORDS, 1);
    ctl({"rvt-busy", "3", "1500", "3"});
    TraceSetVerbose(1);
    testing::internal::CaptureStdout();
    uint64_t start = now();
    int result = DownloadConfig_RVT(SLOT, img.data());
    uint64_t took = now() - start;
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(0, result);
    EXPECT_GE(took, 1000u);
    std::regex timeout("mbx read answer timeout for req=1 ");
    EXPECT_EQ(3, std::distance(std::sregex_iterator(out.begin(), out.end(), timeout),
                               std::sregex_iterator()))
        << out;
    EXPECT_NE(std::string::npos, out.find(" FAILURE to download std. cfg. \n"));
    EXPECT_NE(std::string::npos, ctl({"rvt-info", "3"}).find("commits=0 "));
}

TEST_F(RvtRacksimTest, ValuesPushedIntoTheRing)
{
    ASSERT_EQ(1, CacheRingGeometry_RVT(SLOT));
    ctl({"rvt-value", "3", "1", "1234"});
    ctl({"rvt-set", "3", "114", "0x4007"});
    ctl({"rvt-push", "3"});
    alignas(2) RvtDataRecord rec;
    ASSERT_EQ(1, ReadDataRecord_RVT(SLOT, reinterpret_cast<uint16_t *>(&rec), 1));
    EXPECT_EQ(1234, rec.channel[0].value[0]);
    uint16_t status[RVT_STATUS_WORDS];
    ASSERT_EQ(1, ReadStatus_RVT(SLOT, status));
    EXPECT_EQ(0x4007, status[0]);

    std::string out;
    EXPECT_EQ(1, RunProgram(root, BinPath("racksim-ctl"), {"rvt-value", "3", "9", "1"}, &out));
    EXPECT_NE(std::string::npos, out.find("usage: rvt-value")) << out;
    EXPECT_EQ(0, RunProgram(root, BinPath("racksim-ctl"), {"help"}, &out));
    EXPECT_NE(std::string::npos, out.find("rvt-badsum SLOT K")) << out;
}

} // namespace
