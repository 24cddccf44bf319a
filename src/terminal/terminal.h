// Terminal I/O, by the file that holds it: the line (line.cpp: the modem channel, the bytes
// read and their conversion, the writes that wait, the carrier watch), the sender (sender.cpp:
// output requests in the pen and place in force), the pages (page.cpp: the more-prompt and the
// screen size), the line editor (line_editor.cpp), the waits and pauses (wait.cpp) and the
// local view (local_view.cpp: the mirrored screen or the caller's screen kept aside).
#pragma once

#include <string>
#include <string_view>

#include "record/record.h"

namespace vormica {

// The color map (ANSI color order to the PC's) and the position of requests cleared.
void init_session(Terminal& t);
// The line feed setting and the control texts the terminal routines use.
void build_control_texts(Terminal& t);

// How an output request is drawn. The colors stay in force for the requests after it (-1:
// the one in force is kept); bright and blink are for this request alone; row and column
// (both from 1) place it, and 0 leaves it at the cursor.
struct Pen {
  int fg = -1, back = -1;
  bool bright = false, blink = false;
  int row = 0, col = 0;
};

// Output requests. Each is shown on the local screen (or the caller's screen kept aside),
// sent to the caller in the colors of ANSI mode, and counted for the more-prompt.
void show_line(Terminal& t, std::string_view text, const Pen& pen = {});  // then a line end
void show(Terminal& t, std::string_view text, const Pen& pen = {});       // the cursor stays
// A form feed and a line end, and a new page; the pen's colors stay in force after it.
void clear_screen(Terminal& t, const Pen& pen = {});
// A request in the pen and at the position in force: while a request's more-prompt runs,
// what is sent meanwhile (the prompt, the line end of its answer, the chat) comes where that
// request was placed.
void send_output(Terminal& t, std::string_view text, bool stay = false);
// Writes the requests the sender holds (see Terminal::hold_output) to the line now.
void flush_output(Terminal& t);
// Ends the caller's line unless the caller's cursor is at the start of one already, so the
// next request starts a line of its own.
void start_caller_line(Terminal& t);

// The more-prompt, run by the sender every page_lines counted lines (23 on a 24-row screen).
// Returns the answer: the reply as typed, or "Q" when it holds an E in either case (which also
// ends the listing under way).
std::string more_prompt(Terminal& t);

// The caller's screen. A size outside 10 to 200 rows and 40 to 200 columns is not taken
// (false). start_page begins a page: the line count starts again, a resize that came since the
// last page (a pseudo-terminal's window, a telnet NAWS report) is taken, and the page is
// rows - 1 lines.
bool screen_size_sane(int rows, int cols);
bool set_screen_size(Terminal& t, int rows, int cols, Origin from);
void start_page(Terminal& t);
// One line for the sysop: the character set and screen size and where each came from, e.g.
// "character set UTF-8 (BBSDEV.DRP), screen 50 rows by 132 columns (telnet NAWS)".
std::string describe_charset_and_size(const Terminal& t);

// Line input: the caller's line, edited and echoed, is left in the line editor's reply (what
// follows a semicolon is typed ahead into the next line inputs). The prompt is the request sent
// last.
void line_input(Terminal& t);
// A line input; returns the reply.
std::string read_reply(Terminal& t);
// "PRESS <ENTER> TO CONTINUE", then a line input whose reply is not used.
void wait_enter(Terminal& t);

// How long a message stays before the next screen or the door's end wipes it.
constexpr int kReadingPauseMs = 1500;
// Waits `ms` milliseconds blocked in the waiter, reading nothing: caller bytes and local keys
// (sysop keys too) that come meanwhile stay for the next line input. False as soon as the
// caller's line has lost its carrier; a terminate signal ends the door.
bool pause_for(Terminal& t, int ms);
// The reading pause before the door ends on its own, unless the session is local; it never
// ends the door itself (a hang-up or signal only cuts it short).
void pause_before_end(Terminal& t);

// Carrier watch: ends the door when the carrier is gone.
void check_carrier(Terminal& t);
// The look at the carrier that follows a write.
void check_carrier_after_write(Terminal& t);
// True when the carrier is gone (a hang-up signal, or the modem's carrier detect low).
bool carrier_gone(Terminal& t);
// True when a hang-up signal has come (a session that is not local).
bool hangup_signalled(const Terminal& t);
// Ends the door on a lost carrier, saying so on the local screen when snooping.
[[noreturn]] void carrier_lost(Terminal& t);
// Ends the door on a terminate signal or a lost carrier: the check of work that runs long
// away from the line's waits (a file lock waited for, a long line of a file read).
void check_signals(Terminal& t);

// The modem channel: waiting bytes, one byte, and whole writes (a device error is retried
// once, then the door goes on).
bool modem_waiting(Terminal& t);
char modem_read_byte(Terminal& t);
void modem_write(Terminal& t, std::string_view bytes);

// The local screen, written directly (messages, erase sequences, the chat).
void local_write(Terminal& t, std::string_view bytes);
void local_line_end(Terminal& t);
// A message for the local screen during start-up: also on standard error when headless.
void local_message(Terminal& t, std::string_view text);
void redraw(Terminal& t);
// Whether the local screen model mirrors the caller's line: a local session or snoop on. A
// headless door that snoops keeps it too, so that a monitor attaching sees the screen as it
// stands; otherwise the caller's screen is kept aside (Terminal::caller_screen).
bool screen_mirrored(const Terminal& t);
// The model that follows the caller's screen: the local screen while it mirrors the line,
// else the caller's screen kept aside.
ScreenModel& caller_model(Terminal& t);
// Shows a change to caller_model: the mirrored screen is drawn while someone sees it.
void show_caller_view(Terminal& t);
// Writes bytes (or a line end) to the caller's screen kept aside, while the local screen does
// not mirror it (the local screen takes them on its own).
void keep_aside(Terminal& t, std::string_view bytes);
void keep_aside_line_end(Terminal& t);
// Sets the color of both screens' next text.
void set_view_color(Terminal& t, uint8_t fg, uint8_t bg);
// Snoop on: the caller's screen kept aside comes back into the local screen's text area.
// Snoop off: the local screen as it stands is kept aside from now on.
void mirror_kept_screen(Terminal& t);
void keep_screen_aside(Terminal& t);
// Whether anyone sees the local screen: a local session, snoop on at a real console, or an
// attached monitor. The mirrored screen is drawn only then.
bool screen_seen(const Terminal& t);

}  // namespace vormica
