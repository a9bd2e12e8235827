// The error file of a load: its line layout, the display cap and the summary.
#include "fbusmgr/config/config_errors.h"
#include "fbusmgr/config/scanner.h"

#include "../../support/proc.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace
{

// Points KRUV_ROOT at a fresh temporary root before each test, so the error file lands under it.
// The error counters and lineNumber are globals that outlive a test, which is why SetUp resets
// them.
class ConfigErrorsTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        setenv("KRUV_ROOT", root.path().c_str(), 1);
        configErrorsReset();
        lineNumber = 1;
    }
    void TearDown() override
    {
        // Tests that have closed the file, or never opened it, also pass through here, so
        // configErrorsClose must accept a null configErrorsFile.
        configErrorsClose();
        unsetenv("KRUV_ROOT");
    }
    std::vector<std::string> fileLines()
    {
        std::istringstream in(root.readFile(CONFIG_ERRORS_FILE));
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    TempRoot root;
};

} // namespace

TEST_F(ConfigErrorsTest, FortyOfFortyFiveErrorsAreWrittenThenTheSummary)
{
    ASSERT_NE(configErrorsOpen(), nullptr);
    for (int i = 1; i <= 45; i++) {
        lineNumber = i + 1;
        semanticError("Illegal slot number (%d)", i);
    }
    configErrorsClose();
    EXPECT_EQ(configErrorCount, 45);
    EXPECT_EQ(configErrorFlag, 1);
    ASSERT_EQ(configErrorsAppendSummary(), 0);
    std::vector<std::string> lines = fileLines();
    // Forty messages and two summary lines make 42. Errors 41 to 45 are counted but appear only in
    // the total.
    ASSERT_EQ(lines.size(), 42u);
    EXPECT_EQ(lines[0], "Line 2: Illegal slot number (1)");
    EXPECT_EQ(lines[39], "Line 41: Illegal slot number (40)");
    EXPECT_EQ(lines[40], "Max number of errors displayed is 40.");
    EXPECT_EQ(lines[41], "The total number of errors is 45 .");
}

TEST_F(ConfigErrorsTest, SyntaxErrorsCountButLeaveTheFlag)
{
    ASSERT_NE(configErrorsOpen(), nullptr);
    lineNumber = 7;
    yyerror("parse error");
    EXPECT_EQ(configErrorCount, 1);
    // Unlike semanticError, yyerror raises the count alone, so the flag by itself does not tell
    // whether a load had errors.
    EXPECT_EQ(configErrorFlag, 0);
    configErrorsClose();
    configErrorsAppendSummary();
    std::vector<std::string> lines = fileLines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "Error on line 7: parse error");
    EXPECT_EQ(lines[2], "The total number of errors is 1 .");
}

TEST_F(ConfigErrorsTest, OpeningTheFileEmptiesIt)
{
    root.writeFile(CONFIG_ERRORS_FILE, "old content\n");
    ASSERT_NE(configErrorsOpen(), nullptr);
    semanticError("unterminated QOperation");
    configErrorsClose();
    EXPECT_EQ(root.readFile(CONFIG_ERRORS_FILE), "Line 1: unterminated QOperation\n");
    EXPECT_EQ(configErrorsFile, nullptr);
}

TEST_F(ConfigErrorsTest, WithoutTheFileMessagesGoToStandardError)
{
    // configErrorsOpen is not called here. Both streams are captured because each must carry the
    // same two messages.
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    lineNumber = 3;
    semanticError("Invalid register number (%d)", 70000);
    yyerror("parser stack overflow");
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    const char *expected = "Line 3: Invalid register number (70000)\n"
                           "Error on line 3: parser stack overflow\n";
    EXPECT_EQ(err, expected);
    EXPECT_EQ(out, expected);
}

TEST_F(ConfigErrorsTest, AppendWithoutADirectoryFails)
{
    // The directory does not exist, so neither the open nor the later append can create the file.
    setenv("KRUV_ROOT", (root.path() + "/missing").c_str(), 1);
    EXPECT_EQ(configErrorsOpen(), nullptr);
    testing::internal::CaptureStdout();
    EXPECT_NE(configErrorsAppendSummary(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Cannot open file.\n");
}
