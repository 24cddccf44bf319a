// The one record of session state, and the door context that carries it with the platform.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/platform.h"
#include "terminal/screen.h"

namespace vormica {

// Numbers are single-precision reals; true/false flags hold -1 and 0, on/off fields 1 and 0.
struct Session {
  // Door configuration (DOOR.DEF).
  std::string sysop_first_name, sysop_last_name, drop_file_path, com_port, inactivity_minutes;
  float max_door_minutes = 0;

  // Command line.
  std::string node_id;
  float node_number = 0, node_given = 0, pcboard14_layout = 0, speed_override = 0;

  // UART register addresses.
  float modem_control_port = 0, modem_status_port = 0;

  // Caller and line (drop file).
  std::string caller_name, baud_rate;
  float graphics_mode = 0, eight_bit = 0, snoop = 0;
  // What the drop files of today's boards add (DOOR.SYS, DOOR32.SYS).
  float board_minutes_left = -1;  // the caller's minutes left on the board; -1 when not given
  float comm_type = -1;           // DOOR32.SYS: 0 local, 1 serial, 2 telnet; -1 no DOOR32.SYS
  int line_handle = -1;           // DOOR32.SYS: the caller's line as an inherited descriptor

  // Session opening.
  std::string first_name, last_name, logon_time;
  float local_mode = 0, line_count = 0, remote_line_feed = 0;
  std::string carriage_return, line_feed, local_backspace, remote_backspace, ansi_reset;

  int read_step = 0;
  std::array<float, 32> color_map{};
  float flag_false = 0;

  // Output and input requests.
  std::string io_text, send_buffer, edit_buffer, type_ahead, more_answer;
  float stay_on_line = 0;
  int16_t out_row = 0, out_col = 0;
  float out_fg = 0, out_back = 0, out_bright = 0, out_blink = 0;
  float ansi_color = 0;

  // Session clock and limits.
  float logoff_at = 0, idle_deadline = 0;

  // Chat.
  float chat_started_at = 0, chat_time_left = 0;
  std::string chat_saved_text, chat_char;

  // Color offer.
  float saved_graphics_mode = 0;

  // Questionnaire answers.
  std::string answer_sex, answer_age, answer_dominance, answer_bondage, answer_spanking,
      answer_whipping, answer_tattoos, answer_maid_service, answer_mail, answer_person_wanted,
      answer_preference, answer_marital, answer_cross_dressing, answer_leather, answer_latex,
      answer_piercing, answer_boots;

  // Viewer.
  std::string view_name, view_line;
};

// Sysop function-key events captured at the polls.
enum class SysopKey { kF8, kF9, kF10 };

// Everything a routine of the door works on: the session record, the local screen model,
// the caller's line once open, and the platform services.
struct Door {
  Session s;
  ScreenModel screen;
  Platform p;
  std::unique_ptr<Line> line;  // the modem channel; null in a local session

  // Bytes read from the line and not yet taken (the line is read in chunks).
  std::string line_buf;
  size_t line_pos = 0;
  // The bytes of the output request being built; the sender writes them in one write.
  std::string out_buf;
  // While set (a listing runs), the sender keeps whole requests in out_buf and writes them
  // together once 4 KB have gathered, before the more-prompt, and at flush_output: a page of
  // a listing is one write rather than one per line. Each request stays whole in one write.
  bool hold_output = false;

  // Sysop key events waiting for the next poll, and which handler is running.
  int pending_keys = 0;  // bit per SysopKey
  int running_handlers = 0;

  // Set while a listing that the more-prompt may end is running; cleared by the more-prompt
  // when the caller answers with E.
  bool listing_active = false;
  bool listing_ended = false;

  // Time limits: the 180-second warning was given for the current logoff point.
  bool time_warning_given = false;
  bool idle_warning_given = false;

  // The clock runs on past midnight: readings that go back by more than half a day add a day.
  int clock_last_raw = -1;
  int clock_days = 0;

  // The allowance is enforced: DOOR.DEF gave a number of minutes above 0, or F8 set one.
  bool allowance_enforced = false;

  // The chat is running (the allowance is stopped and no limit is enforced).
  bool in_chat = false;

  explicit Door(Platform platform) : p(platform) {}
};

}  // namespace vormica
