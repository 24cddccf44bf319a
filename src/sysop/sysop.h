// Sysop controls and the session clock.
#pragma once

#include <string>

#include "session/session.h"

namespace vormica {

// Seconds since midnight of the day the session started (it runs on past 86399 after
// midnight, so every comparison of clock values stays right across the change of day).
float seconds_since_midnight(Door& d);
// "hh:mm:ss" of the current time.
std::string clock_text(Door& d);
// "mm-dd-yyyy" of the current date.
std::string date_text(Door& d);

void start_clock(Door& d);
void draw_status_line(Door& d);

// Sysop keys: a key read at a poll is recorded, and its handler runs there.
void note_sysop_key(Door& d, SysopKey k);
// Runs the handlers of recorded keys (called at the polls of the line input and the chat).
void run_sysop_keys(Door& d);
void adjust_time(Door& d);   // F8
void toggle_snoop(Door& d);  // F9
void sysop_chat(Door& d);    // F10

// Time allowance and inactivity limit, checked at the polls; may end the door.
void enforce_limits(Door& d);
// Milliseconds until the next limit is due (a warning or an end), at most a minute.
int ms_until_next_limit(Door& d);

}  // namespace vormica
