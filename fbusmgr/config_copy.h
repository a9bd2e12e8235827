// Library kruv_fbusserver (fbusmgr/CMakeLists.txt).
// Copies a configuration file over another, in-process (no program is run).
#pragma once

// 0 when `destination` holds the contents of `source` (also when both name
// the same file, which is then left untouched); -1 when the source cannot
// be read or the destination cannot be written.
int copyConfigurationFile(const char *source, const char *destination);
