// Telnet on the caller's line (server side), over a board's socket or a telnet daemon's pipe.
#pragma once

#include <memory>

#include "platform/line.h"

namespace vormica {

// Wraps `inner` in telnet. On creation it offers WILL ECHO and WILL SUPPRESS-GO-AHEAD, so the
// client leaves echoing to the door and sends each key as it is typed; it accepts DO ECHO,
// DO SGA and WILL SGA and refuses every other option (WILL gets DONT, DO gets WONT).
// Commands and subnegotiations are taken out of what the caller sends; IAC IAC arrives as one
// 255, CR NUL and CR LF as CR. A 255 the door sends goes out doubled; its other bytes go out
// unchanged. Carrier and DTR are the inner line's.
// Throws Failure(kDeviceUnavailable) when the door was built without telnet.
std::unique_ptr<Line> make_telnet_line(std::unique_ptr<Line> inner);

// Whether this build speaks telnet.
bool telnet_built_in();

}  // namespace vormica
