// The sign-in: where no board says who calls, the caller gives a name and a password before
// the color offer. New names are registered in the callers store; known ones must give their
// password, three tries at most in a call. Guessing is held to a limit across connections:
// wrong passwords are counted per name and per address in the store, and past a few of them
// that name or address waits a growing time before its next try is even checked.
#include <string.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "base/failure.h"
#include "base/scope_guard.h"
#include "base/text.h"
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
constexpr Request kNoRegistrations{7, 0, 0, 0, "No new names can be registered from your address."};

constexpr int kPasswordTries = 3;
// Before the verdict on each wrong password: a caller guessing gets few tries a minute, and
// one who hangs up on the pause has had the try counted already.
constexpr int kWrongPasswordPauseMs = 2000;
// The longest wait a name or an address is given (unless the first wait is longer).
constexpr int64_t kLongestWaitSeconds = 3600;
// Failures an address record keeps past its threshold: enough for the wait to reach its cap.
constexpr size_t kFailuresKeptPast = 16;
constexpr int64_t kRegistrationPeriod = 3600;

// A password as typed, wiped from memory when it goes.
struct Secret {
  std::string text;
  Secret() = default;
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  ~Secret() { explicit_bzero(text.data(), text.size()); }
};

// Asks for a password: its characters are echoed as '*', and every copy of it the line input
// made is wiped once it is taken.
void read_password(Door& d, const Request& prompt, Secret& out) {
  Terminal& t = d.term;
  play(d, prompt);
  t.editor.set_masked(true);
  ScopeGuard unmask([&] {
    t.editor.set_masked(false);
    t.editor.wipe();
    t.reader.wipe_taken();  // the bytes taken from the line
  });
  line_input(t);
  out.text = t.editor.reply();
}

void say(Door& d, const Request& r) {
  play(d, r);
  short_pause(d.term);
}

void say(Door& d, const std::string& text) {
  Request r{7, 0, 0, 0, text.c_str()};
  say(d, r);
}

int64_t utc_now(Door& d) { return d.p.clock ? static_cast<int64_t>(d.p.clock->utc_seconds()) : 0; }

// "4 minutes", "1 minute": a wait of `seconds`, in whole minutes rounded up.
std::string minutes_text(int64_t seconds) {
  int64_t m = std::max<int64_t>(1, (seconds + 59) / 60);
  return std::to_string(m) + (m == 1 ? " minute" : " minutes");
}

std::string name_locked_text(int64_t seconds) {
  return "That name is locked after too many wrong passwords: try again in " +
         minutes_text(seconds) + ".";
}

std::string address_locked_text(int64_t seconds) {
  return "Too many failed sign-ins from your address: try again in " + minutes_text(seconds) + ".";
}

std::string registrations_full_text(int64_t seconds) {
  return "Too many names registered from your address: try again in " + minutes_text(seconds) + ".";
}

std::string short_password_text(int least) {
  return "Try again: a password needs at least " + std::to_string(least) + " characters.";
}

// The store's records, and the rules that count failures in them.
struct Guard {
  CallerStore& store;
  const Settings& s;
  std::string address;  // empty: no per-address limit applies (unknown or exempt)

  int64_t window() const { return int64_t{s.tries_window_minutes} * 60; }

  // The wait after `past` failures beyond the threshold: the first wait, doubled for each.
  int64_t wait_after(int past) const {
    int64_t first = s.first_wait_seconds;
    int64_t longest = std::max(first, kLongestWaitSeconds);
    int64_t w = first;
    for (int i = 0; i < past && w < longest; ++i) w *= 2;
    return std::min(w, longest);
  }

  // A wrong password at `r`. The count starts again only after a whole window with neither a
  // failure nor a wait, so a wait longer than the window does not wipe it.
  void count_failure(CallerRecord& r, int64_t now) const {
    if (now - std::max(r.last_failure, r.locked_until) > window()) r.failures = 0;
    ++r.failures;
    r.last_failure = now;
    if (r.failures >= s.name_tries) r.locked_until = now + wait_after(r.failures - s.name_tries);
  }

  // An address record as it stands at `now`: failures and a wait a quiet window ago are gone,
  // and registrations older than an hour.
  void age(AddressRecord& a, int64_t now) const {
    int64_t last = a.failures.empty() ? 0 : a.failures.back();
    if (now - std::max(last, a.locked_until) > window()) {
      a.failures.clear();
      a.locked_until = 0;
    }
    auto recent = std::find_if(a.registrations.begin(), a.registrations.end(),
                               [&](int64_t at) { return now - at < kRegistrationPeriod; });
    a.registrations.erase(a.registrations.begin(), recent);
  }

  void count_failure(AddressRecord& a, int64_t now) const {
    age(a, now);
    a.failures.push_back(now);
    size_t keep = static_cast<size_t>(s.address_tries) + kFailuresKeptPast;
    if (a.failures.size() > keep)
      a.failures.erase(a.failures.begin(),
                       a.failures.begin() + static_cast<std::ptrdiff_t>(a.failures.size() - keep));
    int n = static_cast<int>(a.failures.size());
    if (n >= s.address_tries) a.locked_until = now + wait_after(n - s.address_tries);
  }

  // Seconds the address must still wait before a try from it is checked (0: none).
  int64_t address_wait(int64_t now) {
    if (address.empty()) return 0;
    int64_t until = 0;
    store.update_address(address, [&](AddressRecord& a) {
      until = a.locked_until;
      return false;
    });
    return until > now ? until - now : 0;
  }

  // Counts a failed try from the address.
  void address_failure(int64_t now) {
    if (address.empty()) return;
    store.update_address(address, [&](AddressRecord& a) {
      count_failure(a, now);
      return true;
    });
  }
};

// Tells the caller their address must wait, and ends the call.
[[noreturn]] void address_locked_end(Door& d, int64_t wait) {
  const std::string text = address_locked_text(wait);
  play(d, Request{7, 0, 0, 0, text.c_str()});
  pause_before_end(d.term);
  throw DoorEnd{kExitNormal, CallEnd::kSigninRefused};
}

// A known caller gives their password. Their record once it is right; none when the name must
// wait (the caller is told so and asked for a name again) or is gone. `wrong` counts the call's
// wrong passwords: the third ends the call.
std::optional<CallerRecord> check_password(Door& d, Guard& g, const std::string& name, int& wrong) {
  for (;;) {
    std::optional<CallerRecord> known = g.store.find(name);
    if (!known) return std::nullopt;  // removed meanwhile: the name is asked again
    int64_t now = utc_now(d);
    if (known->locked_until > now) {
      say(d, name_locked_text(known->locked_until - now));
      return std::nullopt;
    }
    Secret pw;
    read_password(d, kAskPassword, pw);
    bool right = password_matches(pw.text, known->hash);
    now = utc_now(d);
    // A wait begun meanwhile by another connection: this try is not checked.
    if (int64_t wait = g.address_wait(now)) address_locked_end(d, wait);
    int64_t locked_until = 0;
    g.store.update(name, [&](CallerRecord& r) {
      if (r.locked_until > now) {
        locked_until = r.locked_until;
        return false;
      }
      if (right) {
        if (r.failures == 0 && r.locked_until == 0) return false;
        r.failures = 0;
        r.locked_until = 0;
        return true;
      }
      g.count_failure(r, now);
      return true;
    });
    if (locked_until > now) {
      say(d, name_locked_text(locked_until - now));
      return std::nullopt;
    }
    if (right) return known;
    // The failure is stored before the pause: a caller who hangs up on it has used the try.
    g.address_failure(now);
    ++wrong;
    if (!pause_for(d.term, kWrongPasswordPauseMs)) carrier_lost(d.term);
    if (wrong == kPasswordTries) {
      play(d, kRefused);
      pause_before_end(d.term);
      throw DoorEnd{kExitNormal, CallEnd::kSigninRefused};
    }
    play(d, kWrongPassword);
  }
}

// A new caller chooses a password, typed twice; the hash, or empty when the caller goes back
// to the name.
std::string choose_password(Door& d) {
  play(d, kNewName);
  const size_t least = static_cast<size_t>(std::max(1, d.settings.min_password_length));
  for (;;) {
    Secret first, second;
    read_password(d, kChoosePassword, first);
    if (first.text.empty()) return "";
    if (first.text.size() < least) {
      say(d, short_password_text(static_cast<int>(least)));
      continue;
    }
    read_password(d, kRepeatPassword, second);
    if (first.text == second.text) return hash_password(first.text);
    say(d, kDiffer);
  }
}

// Takes one of the address's registrations for this hour (with `take` unset, only looks
// whether one is left); false, with the caller told why, when it has none left.
bool take_registration(Door& d, Guard& g, int64_t now, bool take) {
  if (g.address.empty()) return true;
  const int limit = d.settings.registrations_per_hour;
  int64_t next = 0;
  bool taken = false;
  g.store.update_address(g.address, [&](AddressRecord& a) {
    g.age(a, now);
    if (static_cast<int>(a.registrations.size()) < limit) {
      if (take) a.registrations.push_back(now);
      taken = true;
    } else if (!a.registrations.empty()) {
      next = a.registrations.front() + kRegistrationPeriod - now;
    }
    return take;
  });
  if (taken) return true;
  if (limit == 0) say(d, kNoRegistrations);
  else say(d, registrations_full_text(next));
  return false;
}

// Gives back a registration taken at `now` that did not register a name.
void give_back_registration(Guard& g, int64_t now) {
  if (g.address.empty()) return;
  g.store.update_address(g.address, [&](AddressRecord& a) {
    auto it = std::find(a.registrations.rbegin(), a.registrations.rend(), now);
    if (it == a.registrations.rend()) return false;
    a.registrations.erase(std::next(it).base());
    return true;
  });
}

std::string today(Door& d) {
  TimeOfDay n = d.p.clock ? d.p.clock->now() : TimeOfDay{};
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", n.year % 10000, n.month % 100, n.day % 100);
  return text;
}

}  // namespace

void note_call_date(Door& d, std::string_view name) {
  if (!d.p.callers) return;
  const std::string date = today(d);
  // The date of the call is worth no caller's session: a record that cannot be changed now
  // (locked past the wait, a full disk) keeps the date it had.
  try {
    d.p.callers->update(name, [&](CallerRecord& r) {
      if (r.last_call == date) return false;
      r.last_call = date;
      return true;
    });
  } catch (const Failure&) {
  }
}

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
  if (equal_ignoring_case(first, "SYSOP") || caller_key(name) == caller_key(sysop))
    return "Try again: that is the sysop's name.";
  std::string last = blank == std::string::npos ? name : name.substr(blank + 1);
  if (last.size() > kLongestLastName) return "Try again: that name is too long.";
  return "";
}

void sign_in(Door& d) {
  if (sign_in_by_key(d)) return;
  Terminal& t = d.term;
  if (!d.p.callers) throw Failure(kFileNotFound, "no callers store for the sign-in");
  Guard g{*d.p.callers, d.settings,
          address_exempt(d.settings, d.caller.address) ? std::string() : d.caller.address};
  // The sign-in has a deadline of its own, enforced with the other limits.
  if (d.settings.signin_seconds > 0)
    d.sysop.signin_deadline =
        d.clock.seconds_since_midnight() + static_cast<float>(d.settings.signin_seconds);
  ScopeGuard no_deadline([&] { d.sysop.signin_deadline.reset(); });
  if (int64_t wait = g.address_wait(utc_now(d))) address_locked_end(d, wait);
  int wrong = 0;
  for (;;) {
    play(d, kAskName);
    std::string name = signin_name(read_reply(t));
    if (!name.empty()) d.caller.tried_name = name;  // the last name typed, for the call log
    std::string why = signin_refusal(name, d.config);
    if (!why.empty()) {
      say(d, why);
      continue;
    }
    // No answer about the name while its address waits.
    if (int64_t wait = g.address_wait(utc_now(d))) address_locked_end(d, wait);
    if (g.store.find(name)) {
      std::optional<CallerRecord> known = check_password(d, g, name, wrong);
      if (!known) continue;
      note_call_date(d, name);
      d.caller.caller_name = known->name;
      return;
    }
    // That a name is not registered is an answer too: asking counts against the address.
    g.address_failure(utc_now(d));
    if (!take_registration(d, g, utc_now(d), false)) continue;
    std::string hash = choose_password(d);
    if (hash.empty()) continue;
    int64_t now = utc_now(d);
    if (!take_registration(d, g, now, true)) continue;
    CallerRecord r;
    r.name = name;
    r.hash = hash;
    r.last_call = today(d);
    if (!g.store.add(r)) {
      give_back_registration(g, now);
      say(d, kTaken);
      continue;
    }
    d.caller.caller_name = name;
    return;
  }
}

}  // namespace vormica
