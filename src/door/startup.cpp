// Start-up: the command line, DOOR.DEF and the drop file.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "base/charset.h"
#include "base/failure.h"
#include "base/numbers.h"
#include "base/text.h"
#include "door/door.h"
#include "dropfiles/dropfiles.h"
#include "platform/nodes.h"
#include "terminal/terminal.h"

namespace vormica {

CommandLine read_command_line(const std::string& command_line) {
  CommandLine s;
  size_t start = command_line.find_first_not_of(' ');
  std::string original = start == std::string::npos ? "" : command_line.substr(start);
  std::string text = upper_ascii(original);
  // /D=path runs to the next blank. It is taken out before the switches are looked for, so a
  // path holding "/C" or "/P=14" sets neither.
  size_t d = text.find("/D=");
  if (d != std::string::npos) {
    size_t end = text.find(' ', d);
    if (end == std::string::npos) end = text.size();
    s.drop_file_given = true;
    s.drop_file_path = original.substr(d + 3, end - d - 3);
    text.erase(d, end - d);
  }
  // /E=word, the caller's character set, also runs to the next blank.
  size_t e = text.find("/E=");
  if (e != std::string::npos) {
    size_t end = text.find(' ', e);
    if (end == std::string::npos) end = text.size();
    s.charset_word = text.substr(e + 3, end - e - 3);
    text.erase(e, end - e);
  }
  // The node number, or the word `auto`, is the first word that is no switch (a switch starts
  // with '/'): first as boards write it, or after the switches (`/E=utf-8 3`).
  std::string word;
  for (size_t at = text.find_first_not_of(' '); at != std::string::npos;
       at = text.find_first_not_of(' ', at)) {
    size_t end = std::min(text.find(' ', at), text.size());
    if (text[at] != '/') {
      word = text.substr(at, end - at);
      break;
    }
    at = end;
  }
  float n = 0;
  if (word == "AUTO") {
    s.auto_node = true;
  } else if (!word.empty() && (word[0] >= '0' && word[0] <= '9')) {
    double v = text_to_number(word);
    if (v < 1 || v > kMaxNodeNumber || v != std::floor(v)) {
      s.node_problem = "The node number " + word +
                       " on the command line is not a whole number from 1 to " +
                       std::to_string(kMaxNodeNumber);
      v = 0;
    }
    n = static_cast<float>(v);
  }
  s.node_given = n > 0;
  s.node_number = n + 1 < 2 ? 2 : n + 1;
  s.pcboard14_layout = text.find("/P=14") != std::string::npos;
  s.speed_override = 0;
  if (text.find("/C") != std::string::npos) s.speed_override = 19200;
  size_t c = text.find("/C=");
  if (c != std::string::npos && c + 3 < text.size())
    s.speed_override = static_cast<float>(text_to_number(text.substr(c + 3, 5)));
  s.node_id = number_to_text(s.node_number - 1);
  return s;
}

void set_node(CommandLine& cmd, int node) {
  cmd.node_given = true;
  cmd.node_number = static_cast<float>(node) + 1;
  cmd.node_id = number_to_text(node);
}

namespace {

// Reads DOOR.DEF's values as comma-separated fields: blanks before a value are skipped, an
// unquoted value ends at a comma or the end of its line (its trailing blanks dropped), a
// quoted one runs to the next double quote and may hold commas.
class ConfigFields {
 public:
  explicit ConfigFields(InFile& f) : f_(f) {}

  bool next(std::string& value) {
    value.clear();
    int c = get();
    while (c == ' ' || c == '\t') c = get();
    if (c < 0) return false;
    if (c == '"') {
      for (c = get(); c >= 0 && c != '"'; c = get()) keep(value, c);
      c = get();
      while (c >= 0 && c != ',' && c != '\r' && c != '\n') c = get();  // the rest of the field
    } else {
      for (; c >= 0 && c != ',' && c != '\r' && c != '\n'; c = get()) keep(value, c);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
    }
    if (c == '\r') {
      int n = get();
      if (n != '\n') unget(n);
    }
    return true;
  }

 private:
  static void keep(std::string& v, int c) {
    if (v.size() < 4096) v.push_back(static_cast<char>(c));
  }
  int get() {
    if (back_ != -2) {
      int c = back_;
      back_ = -2;
      return c;
    }
    if (pos_ == len_) {
      len_ = f_.read(buf_, sizeof buf_);
      pos_ = 0;
      if (len_ == 0) return -1;
    }
    return static_cast<unsigned char>(buf_[pos_++]);
  }
  void unget(int c) { back_ = c; }

  InFile& f_;
  char buf_[1024];
  size_t pos_ = 0, len_ = 0;
  int back_ = -2;
};

}  // namespace

DoorConfig read_door_config(FileSystem& files) {
  DoorConfig s;
  auto f = files.open_read("DOOR.DEF");
  ConfigFields fields(*f);
  std::string v[7];
  for (auto& value : v)
    if (!fields.next(value))
      throw plain_failure(kInputPastEnd,
                          "DOOR.DEF ends before its seventh value: give it all seven lines");
  s.sysop_first_name = v[0];
  s.sysop_last_name = v[1];
  s.drop_file_path = v[2];
  s.com_port = v[3];
  s.port = port_kind(v[3]);
  float inactivity = static_cast<float>(text_to_number(v[5]));
  if (inactivity > 0) s.inactivity_minutes = inactivity;
  s.max_door_minutes = static_cast<float>(text_to_number(v[6]));
  return s;
}

PortKind port_kind(std::string_view name) {
  if (name.empty()) return PortKind::kNone;
  if (name == "COM0") return PortKind::kCom0;
  if (equal_ignoring_case(name, "STDIO")) return PortKind::kStdio;
  if (equal_ignoring_case(name, "COM1")) return PortKind::kCom1;
  if (equal_ignoring_case(name, "COM2")) return PortKind::kCom2;
  return PortKind::kOther;
}

DropFilePath drop_file_path_for_run(const DoorConfig& config, const CommandLine& cmd) {
  DropFilePath r;
  if (cmd.drop_file_given) {
    r.path = cmd.drop_file_path;
    if (r.path.empty()) r.problem = "/D= on the command line names no drop file";
  } else {
    const std::string& text = config.drop_file_path;
    const std::string upper = upper_ascii(text);
    std::string node = trim(number_to_text(cmd.node_number - 1));
    bool has_node = false;
    size_t from = 0;
    for (size_t at; (at = upper.find("{NODE}", from)) != std::string::npos; from = at + 6) {
      r.path += text.substr(from, at - from);
      r.path += cmd.node_given ? node : text.substr(at, 6);
      has_node = true;
    }
    r.path += text.substr(from);
    if (has_node && !cmd.node_given)
      r.problem = "DOOR.DEF value 3 holds {node}, but the command line gives no node number";
  }
  if (r.problem.empty() && !r.path.empty() && r.path.back() == '/')
    r.problem = "The drop file " + r.path + " is a directory, not a file";
  return r;
}

void read_start_up(Door& d) {
  d.read_step = ReadStep::kDoorDef;
  d.config = read_door_config(*d.p.files);
  d.door_def_read = true;
  // With every node taken, a drop file that needs the node cannot be found: the sysop alone
  // is told.
  if (d.nodes_busy && !drop_file_path_for_run(d.config, d.cmd).problem.empty()) nodes_busy_exit(d);
  read_drop_file(d);
}

void read_drop_file(Door& d) {
  if (signs_in(d.config, d.cmd)) {
    store_drop_file(d, signin_drop_file());
    return;
  }
  DropFilePath where = drop_file_path_for_run(d.config, d.cmd);
  d.config.drop_file_path = where.path;  // what the messages quote
  const ReaderEntry& e = reader_entry(choose_reader(where.path));
  d.read_step = e.read_step;
  if (!where.problem.empty()) throw plain_failure(kBadFileName, where.problem);
  DropFile f = e.read(*d.p.files, where.path, d.cmd);
  // A time of logoff is the minutes left from now (none once it has passed).
  if (f.logoff_at >= 0 && d.p.clock)
    f.board_minutes_left = static_cast<float>(
        std::max(0.0, std::floor((f.logoff_at - d.p.clock->utc_seconds()) / 60)));
  store_drop_file(d, std::move(f));
}

StartPlan plan_start(const Door& d) {
  StartPlan p;
  const Caller& c = d.caller;
  const bool stdio = d.config.port == PortKind::kStdio;
  p.speed = text_to_number(c.baud_rate);
  // /C overrides the drop file's speed, except a speed of 0: that marks a local caller.
  if (d.cmd.speed_override != 0 && p.speed != 0)
    p.speed = text_to_number(number_to_text(d.cmd.speed_override));
  if (c.comm_type >= 0) {
    p.board_line = true;
    p.fallback = stdio ? LinePlan::kStdio : LinePlan::kLocal;
    if (c.comm_type == 1 || c.comm_type == 2) {
      p.line = LinePlan::kBoardLine;
    } else if (c.line_handle < 0) {
      p.line = p.fallback;
      if (!stdio) p.local = LocalWhy::kBoardGaveNoLine;
    } else {
      p.line = LinePlan::kBoardIfOpen;
    }
    return p;
  }
  if (d.config.port == PortKind::kCom0) p.local = LocalWhy::kCom0;
  else if (p.speed < 1) p.local = LocalWhy::kSpeedZero;
  p.line = p.local != LocalWhy::kNotLocal ? LinePlan::kLocal
           : stdio                        ? LinePlan::kStdio
                                          : LinePlan::kSerial;
  return p;
}

std::string ssh_client_locale(const std::function<std::string(const char*)>& env) {
  if (env("SSH_CONNECTION").empty()) return "";
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"})
    if (std::string v = env(name); !v.empty()) return v;
  return "";
}

bool locale_is_utf8(std::string_view locale) {
  // language[_territory][.codeset][@modifier]
  size_t dot = locale.find('.');
  if (dot == std::string_view::npos) return false;
  std::string_view codeset = locale.substr(dot + 1);
  codeset = codeset.substr(0, codeset.find('@'));
  return equal_ignoring_case(codeset, "UTF-8") || equal_ignoring_case(codeset, "UTF8");
}

TerminalPlan plan_terminal(const Door& d, const Line::Window& w) {
  TerminalPlan p;
  const Caller& c = d.caller;
  auto charset = [&]() {
    if (!c.charset_word.empty()) {
      if (auto cs = charset_named(c.charset_word)) {
        p.charset = *cs;
        p.charset_from = Origin::kBbsdevDrp;
        return;
      }
      p.board_word_unknown = true;
    }
    // At the sign-in no board speaks for the caller: an SSH client's UTF-8 locale is theirs.
    if (signs_in(d.config, d.cmd) && locale_is_utf8(d.p.env_locale)) {
      p.charset = Charset::kUtf8;
      p.charset_from = Origin::kCallerLocale;
      return;
    }
    if (!d.cmd.charset_word.empty()) {
      if (auto cs = charset_named(d.cmd.charset_word)) {
        p.charset = *cs;
        p.charset_from = Origin::kCommandLine;
        return;
      }
      p.command_word_unknown = true;
    }
  };
  charset();
  auto number = [](const std::string& v) {
    if (v.empty() || v.size() > 5) return 0;
    for (char ch : v)
      if (ch < '0' || ch > '9') return 0;
    return std::atoi(v.c_str());
  };
  auto take = [&](int rows, int cols, Origin from) {
    if (!screen_size_sane(rows, cols)) return false;
    p.rows = rows;
    p.cols = cols;
    p.size_from = from;
    return true;
  };
  int env_rows = number(d.p.env_lines), env_cols = number(d.p.env_columns);
  (c.screen_from == Origin::kBbsdevDrp && take(c.screen_rows, c.screen_cols, Origin::kBbsdevDrp)) ||
      take(w.rows, w.cols, w.from) ||
      ((env_rows || env_cols) &&
       take(env_rows ? env_rows : 24, env_cols ? env_cols : 80, Origin::kLinesAndColumns)) ||
      (c.screen_from == Origin::kDoorSys && take(c.screen_rows, 80, Origin::kDoorSys));
  return p;
}

void choose_charset(Door& d) {
  Terminal& t = d.term;
  TerminalPlan p = plan_terminal(d, {});
  if (p.board_word_unknown)
    local_message(t, "BBSDEV.DRP names the character set " + d.caller.charset_word +
                         ", which the door does not speak");
  if (p.command_word_unknown)
    local_message(t, "/E=" + d.cmd.charset_word +
                         " on the command line is not a character set the door speaks "
                         "(utf-8, cp437, us-ascii)");
  t.charset = p.charset;
  t.charset_source = p.charset_from;
}

void choose_screen_size(Door& d) {
  Terminal& t = d.term;
  Line::Window w = t.line ? t.line->window() : Line::Window{};
  TerminalPlan p = plan_terminal(d, w);
  t.rows = p.rows;
  t.cols = p.cols;
  t.size_source = p.size_from;
  // Resizes from here on count from the page after them. A line with a window size of its
  // own (a pseudo-terminal) is looked at each page; a telnet line when it reports.
  t.window_seen = w;
  t.window_polled = w.rows > 0 && t.line && t.line->window_reports() == 0;
  t.window_reports_seen = t.line ? t.line->window_reports() : 0;
  t.page_lines = t.rows - 1;
}

}  // namespace vormica
