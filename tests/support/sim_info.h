// The counters that the simulated cards report (`rvt-info`, `ldk-info`
// lines of name=value words), read the same way by the in-process and the
// end-to-end tests.
#pragma once

#include <regex>
#include <string>

// The value of `name` in an info line; -1 when the line has none. A value
// with 0x, and the RVT's stdsum, are hexadecimal.
inline long SimInfoValue(const std::string &text, const std::string &name)
{
    std::smatch m;
    if (!std::regex_search(text, m, std::regex(name + "=(0x)?([0-9a-f]+)")))
        return -1;
    return std::stol(m[2].str(), nullptr, m[1].matched || name == "stdsum" ? 16 : 10);
}
