// Test seam: racklink whose closedown alarm comes every second instead of
// every 120 s, so that the inetd mode's end can be seen in a test.
#include "rpclink/relay.h"

namespace
{
[[maybe_unused]] const bool ShortPeriod = (RelayClosedownSeconds = 1, true);
} // namespace
