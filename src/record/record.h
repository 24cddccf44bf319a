// The session record, split by owner: the door's configuration and command line, the caller,
// the terminal (the caller's line, the output and input requests, the local screen), the
// sysop's state, the questionnaire's answers and the viewer. `Door` holds one of each with the
// platform services.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/charset.h"
#include "base/failure.h"
#include "base/screen.h"
#include "platform/platform.h"
#include "record/clock.h"

namespace vormica {

// Numbers are single-precision reals. Flags a drop file gives as numbers (snoop, eight_bit)
// keep them: -1 true, 0 false, and whatever else the file holds, as the door reads them so.

// What DOOR.DEF value 4 names: no port (empty), a door run without a modem (COM0, in
// capitals), the board's standard I/O (STDIO, any letter case), or a serial port (COM1 and
// COM2 in any letter case, or any other name, which the line opener refuses).
enum class PortKind { kNone, kCom0, kStdio, kCom1, kCom2, kOther };

// How the caller's board session shows: plain text, or ANSI color (a drop file's graphics
// mode 2; RIP and Avatar callers take ANSI).
enum class ColorMode { kPlain, kAnsi };

// DOOR.DEF's values.
struct DoorConfig {
  std::string sysop_first_name, sysop_last_name, drop_file_path, com_port;
  PortKind port = PortKind::kNone;  // what com_port names
  // Value 6, the inactivity limit in minutes; none when the value is not above 0.
  std::optional<float> inactivity_minutes;
  // Value 7, the door's allowance in minutes as written (0 when it holds no number); an
  // allowance only above 0. The session's own is SysopState::allowance_minutes.
  float max_door_minutes = 0;
  // The port is a serial port: neither COM0 nor STDIO, so there is a modem to look at.
  bool serial_port() const {
    return port == PortKind::kCom1 || port == PortKind::kCom2 || port == PortKind::kOther;
  }
};

// The door's command line.
struct CommandLine {
  std::string node_id;
  float node_number = 0, speed_override = 0;
  bool node_given = false;        // the command line gives the node number
  bool pcboard14_layout = false;  // /P=14: PCBOARD.SYS in its older layout
  // /D=path: this run's drop file, in place of DOOR.DEF value 3 (its letter case kept).
  bool drop_file_given = false;
  std::string drop_file_path;
  // `auto` in the place of the node number: the door claims a free node when it starts.
  bool auto_node = false;
  // Why the node number on the command line cannot be used (out of range), in plain words.
  std::string node_problem;
  // /E=word: the caller's character set as the board's word names it ("" when not given).
  std::string charset_word;
};

// The sysop's settings for a door open to the internet, from the environment (read_settings).
struct Settings {
  // Wrong passwords at one name, and failed tries from one address, within the window before
  // that name or address must wait; the first wait, doubled at each further failure.
  int name_tries = 5;             // VORMICA_NAME_TRIES
  int address_tries = 10;         // VORMICA_ADDRESS_TRIES
  int tries_window_minutes = 15;  // VORMICA_TRIES_WINDOW
  int first_wait_seconds = 60;    // VORMICA_FIRST_WAIT
  // Names one address may register in an hour, and the shortest password taken.
  int registrations_per_hour = 3;  // VORMICA_REGISTRATIONS
  int min_password_length = 8;     // VORMICA_MIN_PASSWORD
  // The time a caller has to sign in, in seconds (0: none).
  int signin_seconds = 60;  // VORMICA_SIGNIN_SECONDS
  // Nodes one address may hold at once (0: no cap), and the addresses no limit applies to
  // (the sysop's own bridges).
  int nodes_per_address = 4;                                      // VORMICA_ADDRESS_NODES
  std::vector<std::string> exempt_addresses{"127.0.0.1", "::1"};  // VORMICA_EXEMPT
  // The call log's size before it is rotated, and how many old logs are kept; ERRORS.DOR's.
  uint64_t log_bytes = 16u << 20;    // VORMICA_LOG_SIZE
  int logs_kept = 7;                 // VORMICA_LOGS_KEPT
  uint64_t errors_bytes = 1u << 20;  // VORMICA_ERRORS_SIZE
};

// Who the caller is and how the board says their line runs (drop file, session opening).
struct Caller {
  std::string caller_name, baud_rate;
  ColorMode graphics_mode = ColorMode::kPlain;
  float eight_bit = 0;
  ColorMode saved_graphics_mode = ColorMode::kPlain;  // the color offer's
  // What the drop files of today's boards add (DOOR.SYS, DOOR32.SYS).
  std::optional<float> board_minutes_left;  // the caller's minutes left on the board
  float comm_type = -1;  // DOOR32.SYS: 0 local, 1 serial, 2 telnet; -1 no DOOR32.SYS
  int line_handle = -1;  // DOOR32.SYS: the caller's line as an inherited descriptor
  std::string first_name, last_name, logon_time;
  // BBSDEV.DRP's user key: the board's own stable name for the caller. Kept for the record;
  // profiles stay keyed by last name, shared by every caller of that name.
  std::string user_key;
  // Where the caller's connection comes from (an IP address, as the front end gives it); empty
  // when nothing says.
  std::string address;
  // The name the caller typed at the sign-in, as the sign-in keeps it, before it is theirs.
  std::string tried_name;
  // The drop file's screen size (0: not given), the file it came from, and its character set.
  int screen_rows = 0, screen_cols = 0;
  Origin screen_from = Origin::kNone;
  std::string charset_word;
};

// What a drop file says of the caller and their line.
struct DropFile {
  std::string caller_name, baud_rate;
  ColorMode graphics_mode = ColorMode::kPlain;
  float eight_bit = 0, snoop = 0;
  std::optional<float> board_minutes_left;
  float comm_type = -1;  // DOOR32.SYS only
  int line_handle = -1;  // DOOR32.SYS only
  std::string node_id;   // DOOR32.SYS's node where the command line named none
  // What BBSDEV.DRP and DOOR.SYS add: the screen (0: not given), the character set's word,
  // the board's key for the caller, and the time of logoff (seconds since 1970 UTC; -1 none).
  int rows = 0, cols = 0;
  std::string charset_word, user_key;
  double logoff_at = -1;
  Origin size_from = Origin::kNone;  // the file the screen size came from
};

class PollHooks;

// The bytes of the output requests being built, for the line in one write.
class Outgoing {
 public:
  bool empty() const { return buf_.empty(); }
  size_t size() const { return buf_.size(); }
  Outgoing& operator+=(std::string_view bytes) {
    buf_ += bytes;
    return *this;
  }
  Outgoing& operator+=(char c) {
    buf_ += c;
    return *this;
  }
  // The bytes gathered, for a write from a buffer of the caller's own; a spare buffer takes
  // their place, and give_back makes the written one the spare, so that a listing's buffer is
  // not given back and taken again for every write.
  std::string take() {
    std::string bytes;
    bytes.swap(buf_);
    buf_.swap(spare_);
    return bytes;
  }
  void give_back(std::string&& written) {
    written.clear();
    spare_.swap(written);
  }
  // The bytes gathered with `more` after them, all taken.
  std::string take_before(std::string_view more) {
    std::string all;
    all.swap(buf_);
    all += more;
    return all;
  }

 private:
  std::string buf_, spare_;
};

// Bytes read from the caller's line and not yet taken: the line is read in chunks, and made
// CP437 as each chunk comes, once, for everything that reads it.
class CallerBytes {
 public:
  // True when a byte is in hand, reading a chunk from `line` first when none is (a device
  // error is retried once, then counts as nothing come).
  bool fill(Line& line, Charset charset);
  bool in_hand() const { return pos_ < len_; }
  // The next byte in hand; only while in_hand().
  char take() { return buf_[pos_++]; }
  // Overwrites the bytes taken from the chunk in hand (a password's).
  void wipe_taken();

 private:
  std::array<char, 4096> buf_{};
  size_t len_ = 0, pos_ = 0;  // buf_ holds len_ bytes, pos_ of them taken
  Utf8Decoder utf8_;          // a UTF-8 caller's sequence cut between reads
};

// How the line takes the door's output. Once the door is ending (a limit ran out, a failure is
// being reported), output is offered to the line and waited for half a second at most, hearing
// nothing else. Stalled: the line did not take the last output offered to it (a caller who
// stopped reading); kept while the door ends.
class OutputState {
 public:
  void start_ending() { ending_ = true; }
  bool ending() const { return ending_; }
  bool stalled() const { return stalled_; }
  // A write offered to the line: all of it taken or not. Closing output the line takes does
  // not show the caller reads again.
  void offered(bool all_taken) {
    if (!all_taken) stalled_ = true;
    else if (!ending_) stalled_ = false;
  }

 private:
  bool ending_ = false, stalled_ = false;
};

// Where a request is placed on the caller's screen (both from 1); 0 leaves it at the cursor.
struct Place {
  int16_t row = 0, col = 0;
  bool placed() const { return row != 0 && col != 0; }
};

// How the caller's text is drawn: the colors (0-7), bright and blink.
struct Look {
  int fg = 0, back = 0;
  bool bright = false, blink = false;
};

// The line editor: the reply being typed at the line input and what is typed ahead of it.
// Only the line input edits them; the sysop's keys drop them and the sign-in wipes a password.
class LineEditor {
 public:
  // The reply as the line input left it (or as typed so far).
  const std::string& reply() const { return reply_; }
  // What follows: characters taken as typed by the next line inputs, '\r' ending each line.
  const std::string& typed_ahead() const { return ahead_; }
  void type_ahead(std::string_view keys) { ahead_ += keys; }
  // Drops the reply being typed and what was typed ahead: the line input goes on with what
  // comes next.
  void discard() {
    reply_.clear();
    ahead_.clear();
  }
  // Overwrites the reply's bytes and drops it (a password taken).
  void wipe();
  // The columns the reply being typed (or the last one) takes on the caller's screen as echoed:
  // all of it, what the line keeps and what it drops (after a semicolon, past 255 characters).
  size_t reply_columns() const { return columns_; }
  // A password is being typed: each character is echoed as '*' (to the caller and on the
  // local screen), and the line is not split at a semicolon.
  bool masked() const { return masked_; }
  void set_masked(bool on) { masked_ = on; }

  // The line input's own steps.
  // A new line: the reply and its columns start again.
  void start_line() {
    reply_.clear();
    columns_ = 0;
  }
  // The reply went (a sysop's key dropped it): its columns count again from here.
  void restart_columns() { columns_ = 0; }
  // The next character typed ahead, if any.
  bool next_typed_ahead(char& c);
  // Erases the reply's last character; false when there is none.
  bool erase();
  // A character echoed; true when the reply took it (a line holds at most 255 characters).
  bool add(std::string_view ch);
  // The line ends at its first semicolon, unless masked: the rest is typed ahead, each
  // semicolon an Enter.
  void end_line();
  // True when caller byte `c` belongs to an escape sequence (a cursor or function key, a mouse
  // report) and so is dropped; such a sequence may arrive split across reads.
  bool drop_escape_byte(unsigned char c);

 private:
  std::string reply_, ahead_;
  size_t columns_ = 0;
  bool masked_ = false;
  // The escape sequence being dropped: its bytes taken so far, ESC included (0: none
  // pending), its introducer ('[' or 'O') once seen, and a mouse report's bytes still to come.
  struct Escape {
    int taken = 0;
    char introducer = 0;
    int report_left = 0;
  } escape_;
};

// The terminal: the caller's line, the output and input requests, and the local screen. The
// parts with state of their own (the bytes read, the output being built, the line editor)
// keep it private; the terminal's routines (terminal/) work through them.
struct Terminal {
  Platform* p = nullptr;
  // What the line input asks at each poll of the layer above (sysop keys, limits); may be null.
  PollHooks* hooks = nullptr;

  std::unique_ptr<Line> line;  // the modem channel; null in a local session
  bool local_mode = false;     // the caller is the sysop at the console: no line
  float snoop = 0;
  // A sysop's monitor is attached: the local screen is drawn for it.
  bool watched = false;

  // Control texts.
  bool remote_line_feed = false;  // a line end to the caller is CR and LF
  std::string carriage_return, line_feed, local_backspace, remote_backspace, ansi_reset;
  // The local screen's color for an ANSI color (+8 bright, +16 blink): the PC's color order.
  std::array<uint8_t, 32> color_map{};

  // The line editor: the reply being typed and what was typed ahead.
  LineEditor editor;
  int line_count = 0;
  // The position in force for the request being sent; see send_output.
  Place place;
  // The pen in force: the colors (0-7) stay until changed; bright and blink last one request.
  Look look;
  bool ansi_color = false;  // output to the caller is in ANSI color

  ScreenModel screen;
  // The caller's screen as the door has drawn it, kept while the local screen does not mirror
  // it (snoop off in a remote session), so that F9 shows it at once.
  ScreenModel caller_screen;
  // The caller's cursor is at the start of a line (the last output ended its line), so a
  // message of the sysop's needs no line end before it.
  bool caller_at_line_start = true;

  // The caller's character set and screen, and where each came from (see
  // describe_charset_and_size). The line is converted from and to CP437 at modem_write and
  // modem_waiting alone; everything above works in CP437 bytes.
  Charset charset = Charset::kCp437;
  Origin charset_source = Origin::kDefault;
  int rows = 24, cols = 80;
  Origin size_source = Origin::kDefault;
  // The more-prompt comes after this many counted lines: rows - 1, taken at each new page.
  int page_lines = 23;
  // The line's window as last looked at, and its reports counted then: a window that has
  // changed since (a pseudo-terminal resized, a NAWS report) is taken at the next page. A
  // pseudo-terminal's is looked at each page (window_polled); a telnet line's when it reports.
  Line::Window window_seen;
  unsigned window_reports_seen = 0;
  bool window_polled = false;

  // Bytes read from the line and not yet taken.
  CallerBytes reader;
  // The bytes of the output request being built; the sender writes them in one write.
  Outgoing outgoing;
  // While set (a listing runs), the sender keeps whole requests in outgoing and writes them
  // together once 64 KB have gathered, before any wait for input, ahead of any other write to
  // the line, and at flush_output: a page of a listing is one write rather than one per line,
  // and an answer already typed at a more-prompt costs no write of its own. Each request stays
  // whole in one write.
  bool hold_output = false;
  // Set while a listing that the more-prompt may end is running; set by the more-prompt when
  // the caller answers with E.
  bool listing_active = false;
  bool listing_ended = false;
  // Whether the door is ending and whether the line took the last output offered to it.
  OutputState output;
};

// The longest answer the sysop's F8 prompt takes, in characters: the longest of the sysop's
// questions, which a monitor that goes mid-question erases.
inline constexpr size_t kLongestTimeAnswer = 40;

// The sysop's controls: the time allowance and inactivity limit, the keys, the chat.
struct SysopState {
  float logoff_at = 0, idle_deadline = 0;
  // The caller's minutes in the door: DOOR.DEF's, cut to the minutes the board has left for
  // the caller; the logoff point counts from them also where no allowance is enforced.
  float allowance_minutes = 0;
  float last_input_at = 0;  // when the caller last typed or a line began (the monitor's idle)
  // The allowance is enforced: DOOR.DEF gave a number of minutes above 0, or F8 set one.
  bool allowance_enforced = false;
  // The warnings were given for the current logoff point and idle deadline.
  bool time_warning_given = false;
  bool idle_warning_given = false;
  // While the caller signs in: when the sign-in must be over (seconds_since_midnight).
  std::optional<float> signin_deadline;

  // Chat: while it runs the allowance is stopped and no limit is enforced.
  float chat_started_at = 0, chat_time_left = 0;
  std::string chat_char;
  bool in_chat = false;

  // Sysop key events waiting for the next poll, and which handler is running (a bit each);
  // which of the waiting keys were pressed at a monitor.
  int pending_keys = 0;
  int running_handlers = 0;
  int keys_from_monitor = 0;
};

// The questionnaire's answers: the stored texts of the chosen replies.
struct Answers {
  std::string answer_sex, answer_age, answer_dominance, answer_bondage, answer_spanking,
      answer_whipping, answer_tattoos, answer_maid_service, answer_mail, answer_person_wanted,
      answer_preference, answer_marital, answer_cross_dressing, answer_leather, answer_latex,
      answer_piercing, answer_boots;
  // Profile blocks saved during this session (a caller may save only so many).
  int saves_this_session = 0;
};

// The profile viewer.
struct Viewer {
  std::string view_name, view_line;
};

// Which file a failure during start-up concerns, and so which message reports it: DOOR.DEF,
// the drop file by its reader (the readers' table in dropfiles/ gives each its message), or
// the session's opening.
enum class ReadStep {
  kNone,
  kDoorDef,
  kPcboardSys,
  kCallinfo,
  kDorinfo,
  kRbbs,
  kDoorSys,
  kDoor32Sys,
  kBbsdevDrp,
  kOpening,
};

// What the caller is doing, for the sysop's monitor.
enum class Activity { kStarting, kMenu, kQuestionnaire, kViewer };

// Everything a run of the door works on, one instance for the whole run.
struct Door {
  Platform p;
  DoorConfig config;
  CommandLine cmd;
  Caller caller;
  Terminal term;
  SessionClock clock;
  SysopState sysop;
  Answers answers;
  Viewer viewer;
  Settings settings;
  // Start-up's read step: which file a failure during start-up concerns.
  ReadStep read_step = ReadStep::kNone;
  // DOOR.DEF has been read: config's values are this run's.
  bool door_def_read = false;
  // How the call ended and, for a logged failure, its code; for a start-up failure, what
  // failed in plain words. Set where the door ends; read by the call log.
  CallEnd how = CallEnd::kUnknown;
  int failure_code = 0;
  std::string end_reason;
  // When the run began: the time of day (for the call log) and the monotonic clock.
  TimeOfDay started_at;
  double started_monotonic = 0;
  // The call log's line for this run, once written.
  std::string call_log_line;
  // The caller's line as the session opened it ("COM1 /dev/ttyS0", "stdio", "descriptor 5",
  // "local"); empty before.
  std::string line_kind;
  // The caller's character set and screen were chosen (the line opened, not a local session).
  bool caller_terminal_chosen = false;
  Activity activity = Activity::kStarting;
  // Started with `auto` and every node was taken: the caller is told so and the door ends.
  bool nodes_busy = false;
  int nodes_max = 0;  // the highest node `auto` looked at
  // The caller's address holds every node it may (Settings::nodes_per_address): no node was
  // claimed, and the caller is told so at the line's opening. Its place is claimed once.
  bool address_busy = false;
  bool address_place_claimed = false;

  explicit Door(Platform platform) : p(platform), clock(p.clock) { term.p = &p; }
  Door(const Door&) = delete;
  Door& operator=(const Door&) = delete;
};

// Stores what the drop file said in the parts that own it: the caller, the terminal's snoop,
// and DOOR32.SYS's node.
void store_drop_file(Door& d, DropFile f);

}  // namespace vormica
