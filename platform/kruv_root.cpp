/*
 * Prefixes logical paths with a root read from the environment.
 */
#include "platform/kruv_root.h"

#include <cstdlib>

std::string KruvRoot()
{
    const char *root = std::getenv("KRUV_ROOT");
    return root ? std::string(root) : std::string();
}

std::string KruvPath(const char *logical)
{
    std::string root = KruvRoot();
    // "/r/" plus "/tmp" gives "/r/tmp"; "/" becomes empty.
    while (!root.empty() && root.back() == '/')
        root.pop_back();
    return root + logical;
}
