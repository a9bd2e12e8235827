// Loading configuration files as the field-bus server does, through the
// cfgload driver: one process, several loads, the error file of each load.
#include "fbusmgr/config/config_errors.h"
#include "tests/support/proc.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

// A test data file next to this source.
std::string dataFile(const std::string &name)
{
    // The directory is whatever precedes the last slash of the compiled-in source path, so
    // ".../config/loader_test.cpp" turns into ".../config/data/full.cfg". The source tree must
    // therefore still be in place when the test runs.
    std::string here = __FILE__;
    return here.substr(0, here.rfind('/')) + "/data/" + name;
}

const char *const kErrorFile = CONFIG_ERRORS_FILE;

// The summary closes the error file of a load that had errors. Tests append the total and " .\n",
// so twenty errors end in "20 .".
const char *const kSummaryPrefix =
    "Max number of errors displayed is 40.\nThe total number of errors is ";

TEST(LoaderTest, RealisticConfigurationLoadsWithAnEmptyErrorFile)
{
    TempRoot root;
    std::string out;
    EXPECT_EQ(RunProgram(root, "cfgload", {dataFile("full.cfg")}, &out), 0) << out;
    EXPECT_NE(out.find("full.cfg: accepted (parse result 0)"), std::string::npos) << out;
    // An accepted load writes no summary either, so the file has to be completely empty.
    EXPECT_EQ(root.readFile(kErrorFile), "");
}

TEST(LoaderTest, FileWithOneErrorPerLineGivesEachMessageWithItsLine)
{
    TempRoot root;
    std::string out;
    // Exit status 1 together with parse result 0 means the grammar was satisfied and the parser
    // reached the end, but the reported errors still reject the load.
    EXPECT_EQ(RunProgram(root, "cfgload", {dataFile("errors.cfg")}, &out), 1) << out;
    EXPECT_NE(out.find("errors.cfg: rejected (parse result 0)"), std::string::npos) << out;
    // The whole file is compared byte for byte, so wording, spelling, line numbers and order are
    // all fixed by this text. A line added to errors.cfg shifts the numbers after it, and each new
    // error also raises the total of 20.
    EXPECT_EQ(
        root.readFile(kErrorFile),
        "Line 2: The RTU address should be in range 1-247 instead of (0)\n"
        "Line 3: The RTU speed should be in range 1200-115000 instead of (115000)\n"
        "Line 4: The RTU Parity should be one of this 'N' 'O' 'E' instead of (RS)\n"
        "Line 5: The RTU StopBits should be one of this '1' '2' instead of (3)\n"
        "Line 6: The RTU DataBits should be one of this '7' '8' instead of (9)\n"
        "Line 7: The RTU Device name should be one of this 'SERIAL_A' 'SERIAL_B' 'RS' 'RSFRONT' "
        "instead of (E)\n"
        "Line 9: This RTU device allready in use by an other RTU section\n"
        "Line 11: The TCP port should be in range 0-65535 instead of (0)\n"
        "Line 13: The KRUV_HEALTH_TIME should be in range 2000(2second)-600000(10minutes) instead "
        "of "
        "(1999)\n"
        "Line 15: Invalid value for specified function\n"
        "Line 16: Specified value out-of-range.  Must be 0 <= value <= 65535\n"
        "Line 17: Invalid datatype for float constant definition datatype=0\n"
        "Line 18: Bit variable can only assign constant 0 or 1 not \"2\".\n"
        "Line 19: Bit variable \"$b\" is not defined!\n"
        "Line 20: The index of a unpack function should be in range 1-16 instead of (0)\n"
        "Line 21: Recursive definition not supported for Min Max operation\n"
        "Line 22: Invalid Function for BITSSCALING sourceSize(8) should be bigger than "
        "destinationSize(8)\n"
        "Line 23: Unable to define KRUV_HEALTH_STATUS without KRUV_HEALTH_PROCESSLIST\n"
        "Line 24: Invalid datatype for COMPARATOR definition datatype=2\n"
        "Line 25: Quality operator creation error, index should be of type constantitem or "
        "writeItem\n" +
            std::string(kSummaryPrefix) + "20 .\n");
}

TEST(LoaderTest, RejectedLoadLeavesNothingStaleForTheNextOne)
{
    // The rejected file defines the registers, variables, processes, RTU
    // devices and Profibus slot that the good one defines again, and ends
    // with a syntax error while the scanner is inside a quality block.
    TempRoot root;
    std::string out;
    // The good file is loaded once before the rejected one and twice after it, so leftovers from a
    // rejected load and from an accepted load would both show. One rejected file is enough to make
    // the exit status 1, even though the last load succeeds.
    EXPECT_EQ(RunProgram(root, "cfgload",
                         {dataFile("full.cfg"), dataFile("stale.cfg"), dataFile("full.cfg"),
                          dataFile("full.cfg")},
                         &out),
              1);
    size_t first = out.find("full.cfg: accepted");
    size_t rejected = out.find("stale.cfg: rejected (parse result 1)");
    // Searching from the rejection onwards keeps the first acceptance from being counted again.
    size_t second = out.find("full.cfg: accepted", rejected);
    // If second was not found, adding 1 to npos would wrap to 0 and the search would find the
    // first acceptance. Passing npos on avoids that, and so checking third below covers second as
    // well.
    size_t third =
        second == std::string::npos ? second : out.find("full.cfg: accepted", second + 1);
    EXPECT_NE(first, std::string::npos) << out;
    EXPECT_NE(rejected, std::string::npos) << out;
    EXPECT_NE(third, std::string::npos) << out;
    // A definition that survived an earlier load would be reported as a duplicate, with this word
    // in the message.
    EXPECT_EQ(out.find("already"), std::string::npos) << out;
    // The error file describes the latest load, so the messages of stale.cfg must be gone by now.
    EXPECT_EQ(root.readFile(kErrorFile), "");
}

TEST(LoaderTest, SyntaxErrorStopsTheParseAndIsSummarised)
{
    TempRoot root;
    root.writeFile("/kruv/bad.cfg", "[RTU1] ENABLE = NO\n[TCP] ENABLE = NO\n[GLOBAL]\n[MAPPING]\n"
                                    "1:3:U = 70000\n2:3:U = 1\n3:3:U 4\n4:3:U = 70000\n");
    std::string out;
    EXPECT_EQ(RunProgram(root, "cfgload", {root.file("/kruv/bad.cfg")}, &out), 1);
    EXPECT_NE(out.find("rejected (parse result 1)"), std::string::npos) << out;
    EXPECT_EQ(root.readFile(kErrorFile),
              "Line 5: Specified value out-of-range.  Must be 0 <= value <= 65535\n"
              "Error on line 7: parse error\n" +
                  std::string(kSummaryPrefix) + "2 .\n");
}

TEST(LoaderTest, OnlyTheFirst40ErrorsAreWrittenButAllAreCounted)
{
    TempRoot root;
    std::string text = "[RTU1] ENABLE = NO\n[TCP] ENABLE = NO\n[GLOBAL]\n[MAPPING]\n";
    for (int i = 0; i < 45; ++i) {
        text += std::to_string(i) + ":3:U = 70000\n";
    }
    root.writeFile("/kruv/many.cfg", text);
    std::string out;
    EXPECT_EQ(RunProgram(root, "cfgload", {root.file("/kruv/many.cfg")}, &out), 1);
    std::string errors = root.readFile(kErrorFile);
    size_t lines = 0;
    // The summary does not contain "Line ", so this counts messages and nothing else.
    for (size_t p = errors.find("Line "); p != std::string::npos; p = errors.find("Line ", p + 1)) {
        ++lines;
    }
    EXPECT_EQ(lines, 40u);
    EXPECT_NE(errors.find("Line 44: "), std::string::npos);
    EXPECT_EQ(errors.find("Line 45: "), std::string::npos);
    EXPECT_NE(errors.find(std::string(kSummaryPrefix) + "45 .\n"), std::string::npos) << errors;
}

TEST(LoaderTest, MissingFileIsReportedAndLoadsNothing)
{
    TempRoot root;
    std::string out;
    EXPECT_EQ(RunProgram(root, "cfgload", {root.file("/kruv/none.cfg")}, &out), 1);
    EXPECT_NE(out.find("none.cfg: cannot open"), std::string::npos) << out;
    // Running without a file has its own exit status, 2, apart from the 1 of a failed load.
    EXPECT_EQ(RunProgram(root, "cfgload", {}, &out), 2);
}

} // namespace
