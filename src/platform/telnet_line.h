// Telnet on the caller's line (server side), over a board's socket or a telnet daemon's pipe.
#pragma once

#include <memory>

#include "platform/line.h"

namespace vormica {

// Wraps `inner` in telnet, as the server side. Who negotiates first depends on what stands
// between the door and the client: `offer` is for a line with nothing in between (standard I/O
// with VORMICA_TELNET=1, the one-door system), where the door offers WILL ECHO and WILL
// SUPPRESS-GO-AHEAD on creation and asks DO NAWS (the window size), so the client leaves
// echoing to the door and sends each key as it is typed. A board's socket (DOOR32.SYS) gets no
// offers: the board has negotiated echo and character mode with the client before the door
// starts, and on a board that passes its own loopback socket the offers would reach the caller
// as text. Either way the door answers a request as a telnet server must: it agrees to DO
// ECHO, DO SGA, WILL SGA and WILL NAWS and refuses every other option (WILL gets DONT, DO gets
// WONT). The client's NAWS reports are its window(). Commands and subnegotiations are taken
// out of what the caller sends; IAC IAC arrives as one 255, CR NUL and CR LF as CR. A 255 the
// door sends goes out doubled; its other bytes go out unchanged. Carrier and DTR are the inner
// line's. Throws Failure(kDeviceUnavailable), with plain words, when the door was built
// without telnet.
std::unique_ptr<Line> make_telnet_line(std::unique_ptr<Line> inner, bool offer);

// Whether this build speaks telnet.
bool telnet_built_in();

}  // namespace vormica
