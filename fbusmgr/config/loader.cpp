// Loading a field-bus configuration file (see loader.h).
#include "fbusmgr/config/loader.h"

#include "common/trace.h"
#include "fbusmgr/config/config_errors.h"
#include "fbusmgr/config/parser.h"
#include "fbusmgr/config/register_map.h"
#include "fbusmgr/config/scanner.h"

// Parses with the error file of this load open; the scanner always starts
// the file afresh in its initial condition, whatever an earlier, aborted
// load left behind.
int configLoadOpenFile(FILE *file, ConfigFinalCheck finalCheck, int *parseResult)
{
    freeConfiguration();
    initConfiguration();
    if (configErrorsOpen() == nullptr) {
        TraceDebug("FBUSMGR: cannot open the parser log file\n");
    }
    if (!scannerRestart(file)) {
        configErrorsClose();
        freeConfiguration();
        return E_CONFIG_LOAD_UNREADABLE;
    }
    lineNumber = 1;
    int result = yyparse();
    scannerRelease();
    configErrorsClose();
    if (parseResult != nullptr) {
        *parseResult = result;
    }
    bool checked = finalCheck == nullptr || finalCheck();
    bool accepted = result == E_PARSE_OK && configErrorFlag == 0 && checked;
    if (!accepted) {
        freeConfiguration();
        configErrorsAppendSummary();
        return E_CONFIG_LOAD_REJECTED;
    }
    return E_CONFIG_LOAD_ACCEPTED;
}

int configLoadFile(const char *path, ConfigFinalCheck finalCheck, int *parseResult)
{
    configErrorsReset();
    FILE *file = fopen(path, "r");
    if (file == nullptr) {
        TraceError("FBUSMGR: cannot open config file %s \n", path);
        return E_CONFIG_LOAD_NO_FILE;
    }
    int result = configLoadOpenFile(file, finalCheck, parseResult);
    fclose(file);
    return result;
}
