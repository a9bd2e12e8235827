// Mapping of the system's fixed paths onto the root of one system instance.
//
// Every fixed path the programs open (/kruv/..., their files in /tmp/,
// /dev/ser3..5, the name service under /dev/name/local) goes through
// KruvPath. When the environment variable KRUV_ROOT is set its value is
// put in front of the path; unset, the path is used as it stands. Log lines
// and messages keep printing the logical path.
#pragma once

#include <string>

// The real file-system path of a logical path such as "/kruv/version.txt".
std::string KruvPath(const char *logical);

// The root directory in force ("" when KRUV_ROOT is unset).
std::string KruvRoot();
