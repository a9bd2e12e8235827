#include "fbusmgr/config/config_errors.h"

#include "fbusmgr/config/scanner.h"
#include "platform/kruv_root.h"

#include <cstdarg>
#include <cstdio>

FILE *configErrorsFile;
int32_t configErrorCount;
int32_t configErrorFlag;

// Counts the error; true when it is among the first MAX_DISPLAYED_ERRORS of
// the load and its text is to be written.
static bool countError()
{
    configErrorCount++;
    return configErrorCount <= MAX_DISPLAYED_ERRORS;
}

static FILE *errorStream()
{
    return configErrorsFile ? configErrorsFile : stderr;
}

void yyerror(const char *message)
{
    if (!countError())
        return;
    fprintf(errorStream(), "Error on line %d: %s\n", lineNumber, message);
    fprintf(stdout, "Error on line %d: %s\n", lineNumber, message);
    fflush(stdout);
}

void semanticError(const char *format, ...)
{
    // Set before the display limit is tested, so an error too late to be shown, such as the 41st,
    // still marks the load.
    configErrorFlag = 1;
    if (!countError())
        return;
    FILE *streams[2] = {errorStream(), stdout};
    // vfprintf uses up the argument list, so va_start and va_end run once per stream.
    for (FILE *out : streams) {
        va_list args;
        va_start(args, format);
        fprintf(out, "Line %d: ", lineNumber);
        vfprintf(out, format, args);
        fputc('\n', out);
        va_end(args);
    }
    fflush(stdout);
}

void configErrorsReset()
{
    configErrorCount = 0;
    configErrorFlag = 0;
}

// A file still open from an earlier load is closed first, never leaked.
FILE *configErrorsOpen()
{
    configErrorsClose();
    configErrorsFile = fopen(KruvPath(CONFIG_ERRORS_FILE).c_str(), "w");
    return configErrorsFile;
}

void configErrorsClose()
{
    if (configErrorsFile)
        fclose(configErrorsFile);
    configErrorsFile = nullptr;
}

int configErrorsAppend(const char *format, ...)
{
    // Opens its own handle by path. Text still buffered in configErrorsFile is not in the file
    // yet, so close that stream first to keep the order.
    FILE *f = fopen(KruvPath(CONFIG_ERRORS_FILE).c_str(), "a");
    if (!f)
        return -1;
    va_list args;
    va_start(args, format);
    vfprintf(f, format, args);
    va_end(args);
    fclose(f);
    return 0;
}

int configErrorsAppendSummary()
{
    if (configErrorsAppend("Max number of errors displayed is %d.\nThe total number of errors "
                           "is %d .\n",
                           MAX_DISPLAYED_ERRORS, configErrorCount) != 0) {
        fputs("Cannot open file.\n", stdout);
        fflush(stdout);
        return -1;
    }
    return 0;
}
