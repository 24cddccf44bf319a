// The sign-in: where no board says who calls, the caller gives a name and a password before
// the color offer. New names are registered in the callers file; known ones must give their
// password, three tries at most.
#include <string.h>

#include <cstdio>
#include <string>

#include "base/failure.h"
#include "base/scope_guard.h"
#include "base/text.h"
#include "door/callers.h"
#include "door/door.h"
#include "platform/passwords.h"
#include "profiles/profiles.h"
#include "profiles/screens.h"
#include "terminal/terminal.h"

namespace vormica {

namespace {

constexpr Request kAskName{7, 0, 0, 0, "ENTER YOUR FIRST AND LAST NAME: ", Routine::kShow};
constexpr Request kAskPassword{7, 0, 0, 0, "PASSWORD: ", Routine::kShow};
constexpr Request kNewName{7, 0, 0, 0, "A NEW NAME: CHOOSE A PASSWORD (ENTER ALONE GOES BACK)."};
constexpr Request kChoosePassword{7, 0, 0, 0, "NEW PASSWORD: ", Routine::kShow};
constexpr Request kRepeatPassword{7, 0, 0, 0, "PASSWORD AGAIN: ", Routine::kShow};
constexpr Request kWrongPassword{7, 0, 0, 0, "WRONG PASSWORD."};
constexpr Request kRefused{7, 0, 0, 0, "WRONG PASSWORD THREE TIMES. GOODBYE."};
constexpr Request kDiffer{7, 0, 0, 0, "Try again: the two passwords differ."};
constexpr Request kTaken{7, 0, 0, 0, "Try again: that name was registered a moment ago."};

constexpr int kPasswordTries = 3;
// After each wrong password: a caller guessing gets few tries a minute.
constexpr int kWrongPasswordPauseMs = 2000;

// A password as typed, wiped from memory when it goes.
struct Secret {
  std::string text;
  Secret() = default;
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  ~Secret() { explicit_bzero(text.data(), text.size()); }
};

void wipe(std::string& s) {
  explicit_bzero(s.data(), s.size());
  s.clear();
}

// Asks for a password: its characters are echoed as '*', and every copy of it the line input
// made is wiped once it is taken.
void read_password(Door& d, const Request& prompt, Secret& out) {
  Terminal& t = d.term;
  play(d, prompt);
  t.mask_input = true;
  ScopeGuard unmask([&] {
    t.mask_input = false;
    wipe(t.edit_buffer);
    explicit_bzero(t.line_buf.data(), t.line_pos);  // the bytes taken from the line
  });
  line_input(t);
  out.text = t.edit_buffer;
}

void say(Door& d, const Request& r) {
  play(d, r);
  short_pause(d.term);
}

// A known caller gives their password; the third wrong one ends the call, nothing written.
void check_password(Door& d, const CallerEntry& known) {
  for (int tries = 1;; ++tries) {
    Secret pw;
    read_password(d, kAskPassword, pw);
    if (password_matches(pw.text, known.hash)) return;
    if (tries == kPasswordTries) {
      play(d, kRefused);
      pause_before_end(d.term);
      throw DoorEnd{kExitNormal, CallEnd::kSigninRefused};
    }
    play(d, kWrongPassword);
    if (!pause_for(d.term, kWrongPasswordPauseMs)) carrier_lost(d.term);
  }
}

// A new caller chooses a password, typed twice; the hash, or empty when the caller goes back
// to the name.
std::string choose_password(Door& d) {
  play(d, kNewName);
  for (;;) {
    Secret first, second;
    read_password(d, kChoosePassword, first);
    if (first.text.empty()) return "";
    read_password(d, kRepeatPassword, second);
    if (first.text == second.text) return hash_password(first.text);
    say(d, kDiffer);
  }
}

std::string today(Door& d) {
  TimeOfDay n = d.p.clock ? d.p.clock->now() : TimeOfDay{};
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", n.year % 10000, n.month % 100, n.day % 100);
  return text;
}

}  // namespace

bool signs_in(const DoorConfig& config, const CommandLine& cmd) {
  return !cmd.drop_file_given && equal_ignoring_case(trim(config.drop_file_path), "SIGNIN");
}

DropFile signin_drop_file() {
  // As the guest drop file: an 8-bit line in plain text, so that the color offer is made;
  // the speed is only the serial port's (COM1, COM2), which /C= may set.
  DropFile f;
  f.baud_rate = "38400";
  f.eight_bit = -1;
  f.graphics_mode = ColorMode::kPlain;
  f.snoop = -1;
  return f;
}

std::string signin_name(std::string_view typed) {
  std::string name;
  for (char c : typed) {
    if (c == ' ' && (name.empty() || name.back() == ' ')) continue;
    name += c;
  }
  if (!name.empty() && name.back() == ' ') name.pop_back();
  capitalise_name(name);
  return name;
}

std::string signin_refusal(const std::string& name, const DoorConfig& config) {
  if (name.empty()) return "Try again: a name is needed.";
  for (char ch : name) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c < 32 || c == 127) return "Try again: a name may not hold control characters.";
  }
  if (name.find_first_of(":\\/") != std::string::npos)
    return "Try again: a name may not hold /, \\ or :.";
  size_t blank = name.find(' ');
  std::string first = name.substr(0, blank);
  std::string sysop = signin_name(config.sysop_first_name + " " + config.sysop_last_name);
  if (equal_ignoring_case(first, "SYSOP") || same_caller(name, sysop))
    return "Try again: that is the sysop's name.";
  std::string last = blank == std::string::npos ? name : name.substr(blank + 1);
  if (last.size() > kLongestLastName) return "Try again: that name is too long.";
  return "";
}

void sign_in(Door& d) {
  Terminal& t = d.term;
  for (;;) {
    play(d, kAskName);
    std::string name = signin_name(read_reply(t));
    std::string why = signin_refusal(name, d.config);
    if (!why.empty()) {
      Request r{7, 0, 0, 0, why.c_str()};
      say(d, r);
      continue;
    }
    if (auto known = d.p.callers->find(name)) {
      check_password(d, {known->name, known->hash, known->last_call});
      // The date of the call is worth no caller's session: a file that cannot be changed
      // now (locked past the wait, a full disk) keeps the date it had.
      try {
        std::string date = today(d);
        d.p.callers->update(known->name, [&](CallerRecord& r) {
          if (r.last_call == date) return false;
          r.last_call = date;
          return true;
        });
      } catch (const Failure&) {
      }
      d.caller.caller_name = known->name;
      return;
    }
    std::string hash = choose_password(d);
    if (hash.empty()) continue;
    CallerRecord added;
    added.name = name;
    added.hash = hash;
    added.last_call = today(d);
    if (!d.p.callers->add(added)) {
      say(d, kTaken);
      continue;
    }
    d.caller.caller_name = name;
    return;
  }
}

}  // namespace vormica
