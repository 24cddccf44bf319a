// Terminal I/O: output requests and the sender, color, the more-prompt, the line input and
// the carrier watch. Every routine works on the door's session record.
#pragma once

#include <string>
#include <string_view>

#include "session/session.h"

namespace vormica {

// Output requests.
void show_line(Door& d);     // io_text, then a line end
void show(Door& d);          // io_text, the cursor stays after it
void clear_screen(Door& d);  // form feed and a line end
void send_output(Door& d);   // send_buffer as it stands, with stay_on_line
void set_color(Door& d, float& fg, float& back, float& blink, float& bright, float local);
// Writes the requests the sender holds (see Door::hold_output) to the line now.
void flush_output(Door& d);

// The more-prompt, run by the sender every 23 counted lines.
void more_prompt(Door& d);

// Line input.
void line_input(Door& d);
void read_reply(Door& d);
void wait_enter(Door& d);

// Carrier watch: ends the door when the carrier is gone.
void check_carrier(Door& d);

// The modem channel: waiting bytes, one byte, and whole writes (a device error is retried
// once, then the door goes on).
bool modem_waiting(Door& d);
char modem_read_byte(Door& d);
void modem_write(Door& d, std::string_view bytes);

// The local screen, written directly (messages, erase sequences, the chat).
void local_write(Door& d, std::string_view bytes);
void local_line_end(Door& d);
// A message for the local screen during start-up: also on standard error when headless.
void local_message(Door& d, std::string_view text);
void redraw(Door& d);

// Reads one local key without waiting: its bytes into `text` (one byte, or 0 and the scan code
// of an extended key), or a sysop key noted for its handler (text empty). False when none waits.
bool read_local_key(Door& d, std::string& text);

// Waits for input on the keyboard or the line, at most timeout_ms (never spins).
void wait_for_input(Door& d, int timeout_ms);

}  // namespace vormica
