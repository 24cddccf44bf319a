// The door runner: start-up, session opening, the error trap and the door's ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/failure.h"
#include "record/record.h"

namespace vormica {

// Runs the whole door for one caller and returns its exit status (ExitStatus).
int run_door(Door& d);

// The sysop's settings from the environment (`env` gives a variable's value, empty when unset);
// a value that cannot be used leaves its default and sets `problem`, in plain words.
Settings read_settings(const std::function<std::string(const char*)>& env, std::string& problem);
// The address is one of the sysop's own bridges, which no per-address limit applies to.
bool address_exempt(const Settings& s, std::string_view address);

// Reads the door's arguments (joined by blanks) into the command-line fields.
CommandLine read_command_line(const std::string& command_line);
// Makes `node` the run's node number, as if the command line had given it.
void set_node(CommandLine& cmd, int node);
// Ends the door when the command line's node number is out of range; claims the caller's
// address its place (none left: address_busy, and no node is claimed); with `auto`, claims the
// lowest free node (every node taken: nodes_busy, and the caller is told at the line's opening).
void take_node(Door& d);
// Tells the caller every line is busy and ends the door (status 3).
[[noreturn]] void nodes_busy_exit(Door& d);
// At the line's opening: claims the caller's address a place among the nodes it may hold at
// once (Settings::nodes_per_address) unless take_node has; with none left, tells the caller
// and ends the door (status 3). Exempt and unknown addresses have no cap.
void hold_address_place(Door& d);
// Reads DOOR.DEF's seven values (the caller sets ReadStep::kDoorDef).
DoorConfig read_door_config(FileSystem& files);

// What DOOR.DEF value 4 names (see PortKind).
PortKind port_kind(std::string_view name);

// This run's drop file: /D= from the command line, else DOOR.DEF value 3 with every {node}
// (any letter case) replaced by the command line's node number. `problem` says, in plain
// words, why there is none to read.
struct DropFilePath {
  std::string path, problem;
};
DropFilePath drop_file_path_for_run(const DoorConfig& config, const CommandLine& cmd);

// Finds this run's drop file, runs the reader its name chooses under its read step and stores
// what it read.
void read_drop_file(Door& d);

// Start-up before the caller's line: DOOR.DEF and the drop file, under
// their read steps. Opens nothing but those files; `vormica check` runs it too.
void read_start_up(Door& d);

// The caller's line as the start-up plans it from DOOR.DEF, the drop file and the command line,
// before anything is opened: the run opens the line so, and `vormica check` describes it.
enum class LinePlan {
  kBoardLine,    // DOOR32.SYS or BBSDEV.DRP comm type 1 or 2: the board's descriptor, else
                 // standard I/O when it is not open
  kBoardIfOpen,  // another comm type: the board's descriptor when it is open and inherited,
                 // else `fallback`
  kStdio,        // standard I/O
  kSerial,       // the serial port DOOR.DEF value 4 names (a SYSOP with no carrier is local)
  kLocal,        // none: a local session at the sysop's terminal
};
// Why a session is local before any line is looked at.
enum class LocalWhy { kNotLocal, kBoardGaveNoLine, kCom0, kSpeedZero };
struct StartPlan {
  bool board_line = false;  // the drop file gives the line (DOOR32.SYS, BBSDEV.DRP)
  LinePlan line = LinePlan::kLocal;
  LinePlan fallback = LinePlan::kLocal;  // kStdio or kLocal, for kBoardIfOpen
  LocalWhy local = LocalWhy::kNotLocal;
  double speed = 0;  // the caller's speed, /C's where it overrides the drop file's
};
// The plan for the drop file read into d.caller (or the sign-in's).
StartPlan plan_start(const Door& d);

// The caller's names as the session takes them from the drop file's: split, SYSOP's the
// sysop's own names from DOOR.DEF, capitalised. A name split_name refuses is its Failure.
struct CallerNames {
  std::string first, last;
  bool sysop = false;  // the drop file names SYSOP
};
CallerNames plan_names(const Door& d);

// Splits the caller's name into first and last name (a name of one word is both); an empty
// name, or a last name too long to name a profile file, is a Failure with plain words.
void split_name(Caller& c);

// The call log, `vormica.log` in the working directory: one line per run, appended whole
// under a lock; past Settings::log_bytes it becomes `vormica.log.1`, the one before
// `vormica.log.2`, and so on up to Settings::logs_kept old logs. Calls refused before anyone
// was let in go to the refused log beside it, rotated alike.
inline constexpr char kCallLogName[] = "vormica.log";
inline constexpr char kRefusedLogName[] = "vormica.refused.log";
// A time of day as the call log writes it: ISO 8601 with its offset from UTC.
std::string iso_time(const TimeOfDay& t);
// The call log's line for the run that ended with `status` (no line end).
std::string call_log_line(const Door& d, int status);
// Appends the run's line (and keeps it in d.call_log_line). A directory with no DOOR.DEF is
// no door's and gets none; a directory that cannot be written loses the line, nothing more.
void write_call_log(Door& d, int status);

// The caller's time in the door: DOOR.DEF's allowance, cut to the minutes the board has left
// for the caller where its drop file says; with no allowance in DOOR.DEF, the board's alone.
// Sets st.allowance_minutes and whether the allowance is enforced.
void apply_board_minutes(const DoorConfig& config, SysopState& st, const Caller& c);
// The caller's character set: BBSDEV.DRP's, else (at the sign-in only) UTF-8 where the SSH
// client's locale says so (Platform::env_locale), else the command line's /E=, else CP437 (never
// the machine's locale). A word the door does not know is said on the local screen and passed
// over.
void choose_charset(Door& d);
// The locale's codeset is UTF-8 ("C.UTF-8", "de_DE.utf8", "sr_RS.UTF-8@latin").
bool locale_is_utf8(std::string_view locale);
// The SSH client's locale (LC_ALL, else LC_CTYPE, else LANG, as the SSH server passed them on);
// empty where SSH_CONNECTION is not set, as anywhere else the locale is the machine's, not the
// caller's. `env` gives a variable's value, empty when unset.
std::string ssh_client_locale(const std::function<std::string(const char*)>& env);
// The caller's character set (as choose_charset chooses it) and screen size (as
// choose_screen_size, with the line's `window`), each with where it came from, and whether
// BBSDEV.DRP's or /E='s word was passed over. The run takes it; `vormica check` prints it.
struct TerminalPlan {
  Charset charset = Charset::kCp437;
  Origin charset_from = Origin::kDefault;
  bool board_word_unknown = false, command_word_unknown = false;
  int rows = 24, cols = 80;
  Origin size_from = Origin::kDefault;
};
TerminalPlan plan_terminal(const Door& d, const Line::Window& window);
// The caller's screen, once the line is open: BBSDEV.DRP's size, else the line's window (telnet
// NAWS, a pseudo-terminal's size), else LINES and COLUMNS, else DOOR.SYS's screen length;
// sizes out of range are passed over; with none, 24 by 80.
void choose_screen_size(Door& d);

// Session opening, up to the hand-off to the splash screen (the color offer included).
void open_session(Door& d);
// First letter of every run of letters capital, the rest small.
void capitalise_name(std::string& text);

// The longest last name the door takes: every file named after it must fit the file system's
// 255 bytes, the profile file's rewrite LASTNAME.DAT.NEW the longest today, with room to spare
// for a longer suffix.
inline constexpr size_t kLongestLastName = 255 - sizeof(".DAT.NEW") + 1 - 7;

// The sign-in, where DOOR.DEF value 3 is SIGNIN (any letter case) and no /D= names a drop
// file: the caller gives a name and a password, and no drop file is read.
bool signs_in(const DoorConfig& config, const CommandLine& cmd);
// What the session opening takes in place of a drop file's line and caller.
DropFile signin_drop_file();
// A typed name as the sign-in keeps it: blanks around it dropped, blanks inside it one each,
// first letters capital.
std::string signin_name(std::string_view typed);
// Why the sign-in refuses a name (a retry line for the caller), or empty when it may be used.
std::string signin_refusal(const std::string& name, const DoorConfig& config);
// Asks for a name and a password until the caller has signed in (a known name with its
// password) or registered (a new name and a password typed twice), and sets caller_name.
// Three wrong passwords end the call.
void sign_in(Door& d);
// Sets today's date as the last call of the signed-in caller `name`; nothing is written when it
// is that date already, and a record that cannot be written now keeps its date.
void note_call_date(Door& d, std::string_view name);
// The keys ("type base64") a caller authenticated with, from the text of OpenSSH's
// SSH_USER_AUTH file ("publickey TYPE BASE64" lines; other methods are passed over).
std::vector<std::string> publickeys_in_auth_info(std::string_view text);
// Signs in, with nothing asked, the caller whose key the callers data knows (one the SSH
// server says they authenticated with); false when none is known and the caller signs in as
// anyone does.
bool sign_in_by_key(Door& d);

// The error trap: reports a start-up failure on the local screen and any other to the caller
// and ERRORS.DOR, and returns the exit status.
int error_trap(Door& d, const Failure& f);
// The end after a start-up failure: raises DTR, throws DoorEnd.
[[noreturn]] void start_failure_exit(Door& d);

}  // namespace vormica
