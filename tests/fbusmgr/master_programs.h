// What the Modbus tests share about the master programs they run: where
// the test scripts are, and how mbpoll's output reads.
#pragma once

#include <string>

// A file beside the tests' sources (pymaster.py).
inline std::string TestSourcePath(const std::string &name)
{
    std::string file = __FILE__;
    return file.substr(0, file.rfind('/') + 1) + name;
}

inline std::string TrimOutput(const std::string &s)
{
    size_t end = s.find_last_not_of(" \n\t\r");
    return end == std::string::npos ? "" : s.substr(0, end + 1);
}

// mbpoll's values, one "[address]: value" line each, as "v v ..."; the
// whole output when it printed none (an error message).
inline std::string MbpollValues(const std::string &out)
{
    std::string values;
    for (size_t at = out.find("]: \t"); at != std::string::npos; at = out.find("]: \t", at + 1)) {
        size_t end = out.find_first_of(" \n", at + 4); // "65535 (-1)": the first form
        values += (values.empty() ? "" : " ") + out.substr(at + 4, end - at - 4);
    }
    return values.empty() ? out : values;
}
