// Start-up: the command line, DOOR.DEF, the UART addresses and the choice of drop-file reader.
#include <string>

#include "base/failure.h"
#include "base/numbers.h"
#include "base/scope_guard.h"
#include "base/text.h"
#include "door/door.h"
#include "dropfiles/dropfiles.h"
#include "profiles/profiles.h"
#include "sysop/sysop.h"
#include "terminal/terminal.h"

namespace vormica {

CommandLine read_command_line(const std::string& command_line) {
  CommandLine s;
  std::string text = command_line;
  size_t start = text.find_first_not_of(' ');
  text = start == std::string::npos ? "" : upper_ascii(text.substr(start));
  // The node number is a decimal number at the very start of the text.
  float n = 0;
  if (!text.empty() && (text[0] >= '0' && text[0] <= '9')) n = static_cast<float>(text_to_number(text));
  s.node_given = n > 0 ? -1 : 0;
  s.node_number = n + 1 < 2 ? 2 : n + 1;
  s.pcboard14_layout = text.find("/P=14") != std::string::npos ? -1 : 0;
  s.speed_override = 0;
  if (text.find("/C") != std::string::npos) s.speed_override = 19200;
  size_t c = text.find("/C=");
  if (c != std::string::npos && c + 3 < text.size())
    s.speed_override = static_cast<float>(text_to_number(text.substr(c + 3, 5)));
  s.node_id = number_to_text(s.node_number - 1);
  return s;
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
    if (!fields.next(value)) throw Failure(kInputPastEnd, "DOOR.DEF ended early");
  s.sysop_first_name = v[0];
  s.sysop_last_name = v[1];
  s.drop_file_path = v[2];
  s.com_port = v[3];
  s.inactivity_minutes = v[5];
  s.max_door_minutes = static_cast<float>(text_to_number(v[6]));
  return s;
}

void set_uart_addresses(Terminal& t, const DoorConfig& config) {
  bool first = config.com_port == "COM1";
  t.modem_control_port = first ? 1020 : 764;
  t.modem_status_port = first ? 1022 : 766;
}

bool names_serial_port(const DoorConfig& s) {
  return !s.com_port.empty() && s.com_port != "COM0" && !equal_ignoring_case(s.com_port, "STDIO");
}

void read_drop_file(Door& d) {
  const ReaderEntry& e = reader_entry(choose_reader(d.config.drop_file_path));
  d.read_step = e.read_step;
  store_drop_file(d, e.read(*d.p.files, d.config.drop_file_path, d.cmd));
}

int run_door(Door& d) {
  init_session(d.term);
  d.cmd = read_command_line(d.p.command_line);
  SysopControls controls(d);
  d.term.hooks = &controls;
  // Waits inside file work (a profile file's lock) hear the signals and the carrier.
  d.p.files->set_wait_check([&d] { check_signals(d.term); });
  ScopeGuard uninstall([&] {
    d.term.hooks = nullptr;
    d.p.files->set_wait_check({});
  });
  try {
    try {
      d.read_step = 1001;
      d.config = read_door_config(*d.p.files);
      set_uart_addresses(d.term, d.config);
      read_drop_file(d);
      open_session(d);
      show_splash(d);
      main_menu(d);
    } catch (const std::bad_alloc&) {
      throw Failure(kOutOfMemory, "out of memory");
    }
  } catch (const DoorEnd& e) {
    return e.status;
  } catch (const Failure& f) {
    return error_trap(d, f);
  }
  return kExitNormal;
}

}  // namespace vormica
