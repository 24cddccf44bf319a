// The sign-in (DOOR.DEF value 3 SIGNIN) and the callers file, over the fakes.
#include <gtest/gtest.h>

#include <string>

#include "door/callers.h"
#include "door/door.h"
#include "platform/passwords.h"
#include "support/door_process.h"
#include "support/fakes.h"

namespace vormica {
namespace {

using testing::failure_code_of;
using testing::FakeWorld;

const std::string kAskName = "ENTER YOUR FIRST AND LAST NAME: ";
const std::string kColorOffer = "Use COLOR (Y/N)? ";

// A door whose DOOR.DEF asks for a sign-in (sysop Jane Sysop, 60 minutes).
void signin_setup(FakeWorld& w, const std::string& value3 = "SIGNIN") {
  w.files.put("DOOR.DEF", "Jane\r\nSysop\r\n" + value3 + "\r\nCOM1\r\nTest Board\r\n5\r\n60\r\n");
}

// Registers `name` with `password` in the world's store.
void registered(FakeWorld& w, const std::string& name, const std::string& password,
                const std::string& last_call = "1991-12-31") {
  CallerRecord r;
  r.name = name;
  r.hash = hash_password(password);
  r.last_call = last_call;
  ASSERT_TRUE(w.callers.add(r));
}

// Runs the whole door with `s` in force, for a caller from `address`.
int run_with(FakeWorld& w, const Settings& s, const std::string& address = "") {
  w.door = std::make_unique<Door>(w.platform());
  w.door->settings = s;
  w.door->caller.address = address;
  return run_door(*w.door);
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(Signin, NewCallerRegistersAndIsTheCallerFromThenOn) {
  FakeWorld w;
  signin_setup(w, "signin");  // any letter case
  w.script.line("  mary   o'neil \r").line("s3cret;xy\r").line("s3cret;xy\r").line("N\r").hangup();
  EXPECT_EQ(w.run(), 0);
  const std::string sent = w.sent();
  // Asked in plain text before the color offer; each password character echoed as '*'.
  EXPECT_EQ(sent.find(kAskName), 0u) << sent;
  EXPECT_NE(sent.find("NEW PASSWORD: *********"), std::string::npos);
  EXPECT_NE(sent.find("PASSWORD AGAIN: *********"), std::string::npos);
  EXPECT_LT(sent.find("PASSWORD AGAIN"), sent.find(kColorOffer));
  EXPECT_EQ(sent.find("s3cret"), std::string::npos);
  EXPECT_EQ(sent.substr(0, sent.find("PASSWORD AGAIN: *********\r\n")).find('\x1b'),
            std::string::npos)
      << testing::visible(sent);
  EXPECT_EQ(w.door->caller.first_name, "Mary");
  EXPECT_EQ(w.door->caller.last_name, "O'Neil");
  // One record: the name, the hash (never the password), the date of the call.
  ASSERT_EQ(w.callers.callers.size(), 1u);
  auto entry = w.callers.find("MARY O'NEIL");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->name, "Mary O'Neil");
  EXPECT_EQ(entry->hash.rfind("$y$", 0), 0u) << entry->hash;
  EXPECT_TRUE(password_matches("s3cret;xy", entry->hash));  // a semicolon is part of it
  EXPECT_EQ(entry->last_call, "1992-03-14");
  EXPECT_EQ(w.door->term.screen.row_text(1).find("s3cret"), std::string::npos);
  EXPECT_TRUE(w.door->term.editor.reply().find("s3cret") == std::string::npos);
}

TEST(Signin, KnownCallerSignsInWhateverTheLetterCase) {
  FakeWorld w;
  signin_setup(w);
  registered(w, "Ann Lee", "other");
  registered(w, "John Smith", "pw");
  // One wrong try first: it costs a pause, and the next try goes through.
  w.script.line("JOHN smith\r").line("PW\r").line("pw\r").line("N\r").hangup();
  EXPECT_EQ(w.run(), 0);
  const std::string sent = w.sent();
  EXPECT_EQ(count(sent, "WRONG PASSWORD."), 1u);
  EXPECT_EQ(sent.find("NEW PASSWORD"), std::string::npos);
  EXPECT_NE(sent.find(kColorOffer), std::string::npos);
  EXPECT_GE(w.clock.elapsed_ms, 2000);
  EXPECT_EQ(w.door->caller.first_name, "John");
  EXPECT_EQ(w.door->caller.last_name, "Smith");
  // The date of the call noted, and the right password cleared the wrong one's count.
  EXPECT_EQ(w.callers.find("john smith")->last_call, "1992-03-14");
  EXPECT_EQ(w.callers.find("john smith")->failures, 0);
  EXPECT_EQ(w.callers.find("ann lee")->last_call, "1991-12-31");
}

// A second call the same day writes nothing.
TEST(Signin, SecondCallOfTheDayWritesNothing) {
  FakeWorld w;
  signin_setup(w);
  registered(w, "John Smith", "pw", "1992-03-14");
  w.callers.writes = 0;
  w.script.line("john smith\r").line("pw\r").line("N\r").hangup();
  EXPECT_EQ(w.run(), 0);
  EXPECT_EQ(w.door->caller.last_name, "Smith");
  EXPECT_EQ(w.callers.writes, 0);
}

TEST(Signin, ThreeWrongPasswordsEndTheCall) {
  FakeWorld w;
  signin_setup(w);
  registered(w, "John Smith", "pw");
  w.script.line("John Smith\r").line("a\r").line("b\r").line("\r").line("pw\r");
  EXPECT_EQ(w.run(), kExitNormal);
  const std::string sent = w.sent();
  EXPECT_EQ(count(sent, "PASSWORD: "), 3u);
  EXPECT_EQ(count(sent, "WRONG PASSWORD.\r\n"), 2u);
  EXPECT_NE(sent.find("WRONG PASSWORD THREE TIMES. GOODBYE."), std::string::npos);
  EXPECT_EQ(sent.find(kColorOffer), std::string::npos);
  EXPECT_EQ(w.callers.find("john smith")->failures, 3);
  EXPECT_EQ(w.callers.find("john smith")->last_call, "1991-12-31");
  // A pause before each verdict, then the reading pause before the end.
  EXPECT_GE(w.clock.elapsed_ms, 3 * 2000 + 1500);
  EXPECT_EQ(w.door->how, CallEnd::kSigninRefused);
}

// Each bad name gets a line that says why and the question again; nothing is written.
TEST(Signin, BadInputIsRefusedAndAskedAgain) {
  const std::string long_last(kLongestLastName + 1, 'x');
  struct C {
    const char* what;
    std::vector<std::string> lines;  // what the caller types, each ended by CR
    std::string says;
    int name_prompts;
  } cases[] = {
      {"empty", {"", "   "}, "Try again: a name is needed.", 3},
      {"the sysop's name", {"jane   SYSOP"}, "Try again: that is the sysop's name.", 2},
      {"SYSOP as first name", {"sysop smith"}, "Try again: that is the sysop's name.", 2},
      {"a slash", {"john ../smith"}, "Try again: a name may not hold /, \\ or :.", 2},
      {"too long", {"a " + long_last}, "Try again: that name is too long.", 2},
      {"250 bytes", {"a " + std::string(250, 'y')}, "Try again: that name is too long.", 2},
      {"one word too long", {long_last}, "Try again: that name is too long.", 2},
      {"passwords differ",
       {"new caller", "one two three", "one two four"},
       "Try again: the two passwords differ.",
       1},
      {"password too short",
       {"new caller", "1234567"},
       "Try again: a password needs at least 8 characters.",
       1},
  };
  for (const C& c : cases) {
    FakeWorld w;
    signin_setup(w);
    for (const std::string& l : c.lines) w.script.line(l + "\r");
    w.script.line("\r").line("Next Caller\r").hangup();  // back to the name; then the caller goes
    EXPECT_EQ(w.run(), 0) << c.what;
    const std::string sent = w.sent();
    EXPECT_NE(sent.find(c.says + "\r\n"), std::string::npos) << c.what << "\n" << sent;
    EXPECT_EQ(count(sent, kAskName), static_cast<size_t>(c.name_prompts + 1)) << c.what;
    EXPECT_TRUE(w.callers.callers.empty()) << c.what;
  }
}

TEST(Signin, NameRules) {
  DoorConfig config;
  config.sysop_first_name = "Jane";
  config.sysop_last_name = "Sysop";
  struct C {
    std::string typed, name;
    bool refused;
  } cases[] = {
      {"  john   q  public ", "John Q Public", false},
      {"MASON", "Mason", false},                   // one word: both names
      {"jo\x01hn smith", "Jo\x01Hn Smith", true},  // control bytes
      {"john\x7fsmith", "John\x7fSmith", true},
      {"c:drive", "C:Drive", true},
      {"back\\slash", "Back\\Slash", true},
      {"JANE SYSOP", "Jane Sysop", true},
      {"Jane", "Jane", false},
  };
  for (const C& c : cases) {
    EXPECT_EQ(signin_name(c.typed), c.name) << c.typed;
    EXPECT_EQ(!signin_refusal(signin_name(c.typed), config).empty(), c.refused) << c.typed;
  }
}

// A caller who hangs up anywhere in the sign-in registers nothing.
TEST(Signin, HangupMidSigninLeavesNoTrace) {
  const std::vector<std::vector<std::string>> cut = {
      {"jo"},
      {"new caller\r"},
      {"new caller\r", "pass"},
      {"new caller\r", "password\r", "pa"},
      {"new caller\r", "\r", "ne"},  // Enter alone went back to the name
  };
  for (const auto& typed : cut) {
    FakeWorld w;
    signin_setup(w);
    for (const std::string& l : typed) w.script.line(l);
    w.script.hangup();
    EXPECT_EQ(w.run(), 0) << typed.back();
    EXPECT_TRUE(w.callers.callers.empty()) << typed.back();
    EXPECT_EQ(w.sent().find(kColorOffer), std::string::npos);
  }
}

// The line input as everywhere: control bytes are dropped (so never reach a name), DEL
// erases, a cursor key's sequence is dropped, and the inactivity limit (5 minutes here) ends a
// sign-in left waiting, nothing written.
TEST(Signin, LineInputRulesHoldAtTheSignin) {
  FakeWorld w;
  signin_setup(w);
  w.script.line("an\x01n\t x\x7f\x7flee\x1b[A\r").line("password\x7fx\r").advance(6 * 60);
  Settings no_deadline;
  no_deadline.signin_seconds = 0;
  EXPECT_EQ(run_with(w, no_deadline), 0);
  const std::string sent = w.sent();
  EXPECT_EQ(sent.rfind(kAskName + "ann x\b \b\b \blee\r\n", 0), 0u) << testing::visible(sent);
  EXPECT_NE(sent.find("NEW PASSWORD: ********\b \b*\r\nPASSWORD AGAIN: "), std::string::npos)
      << testing::visible(sent);
  EXPECT_NE(sent.find("No input for too long."), std::string::npos);
  EXPECT_TRUE(w.callers.callers.empty());
}

// No drop file cuts the caller's time: it is DOOR.DEF value 7 alone (2 minutes here).
TEST(Signin, CallersTimeIsDoorDefValueSeven) {
  FakeWorld w;
  w.files.put("DOOR.DEF", "Jane\r\nSysop\r\nSIGNIN\r\nCOM1\r\nTest Board\r\n0\r\n2\r\n");
  w.script.line("Ann Lee\r").line("password\r").line("password\r").line("N\r").advance(130);
  EXPECT_EQ(w.run(), 0);
  EXPECT_NE(w.sent().find("Your time in this door is up."), std::string::npos);
  EXPECT_GE(w.clock.elapsed_ms, 120 * 1000);
}

TEST(Signin, DropFileSwitchStillReadsTheDropFile) {
  FakeWorld w;
  w.standard_setup();
  signin_setup(w);
  w.command_line = "1 /D=DORINFO1.DEF";
  w.script.hangup();
  EXPECT_EQ(w.run(), 0);
  EXPECT_EQ(w.door->caller.first_name, "John");
  EXPECT_EQ(w.sent().find(kAskName), std::string::npos);
}

// ---- Guessing, asking and registering held to a limit across calls ----

// A board whose callers call one after another: the store and the clock go from call to call.
struct Board {
  testing::FakeCallerStore store;
  double mono = 5000;
  Settings settings;
  // What the last call sent, how it ended, and whether its caller signed in.
  std::string sent;
  CallEnd how = CallEnd::kUnknown;

  // A call from `address` typing `lines` (each ended by CR), then hanging up within a second
  // (within the pause after a password).
  bool call(const std::string& address, const std::vector<std::string>& lines) {
    FakeWorld w;
    signin_setup(w);
    w.callers = store;
    w.clock.mono = mono;
    for (const std::string& l : lines) w.script.line(l + "\r");
    w.script.advance(1).hangup();
    run_with(w, settings, address);
    store = w.callers;
    mono = w.clock.mono;
    sent = w.sent();
    how = w.door->how;
    return sent.find(kColorOffer) != std::string::npos;
  }
  void wait(int seconds) { mono += seconds; }
  int64_t now() const { return 1800000000 + static_cast<int64_t>(mono - 5000); }
  // Seconds John Smith must still wait.
  double wait_left() { return static_cast<double>(store.find("John Smith")->locked_until - now()); }
};

constexpr char kNameLocked[] = "That name is locked after too many wrong passwords: try again in ";
constexpr char kAddressLocked[] = "Too many failed sign-ins from your address: try again in ";

Board board_with_john() {
  Board b;
  CallerRecord r;
  r.name = "John Smith";
  r.hash = hash_password("the right one");
  b.store.add(r);
  return b;
}

// A wrong password is counted before the pause that comes before its verdict: a caller who
// hangs up on the pause has used the try, and no address helps past the name's limit.
TEST(SigninLimits, WrongPasswordsAtANameMakeItWaitLongerEachTime) {
  Board b = board_with_john();
  for (int i = 0; i < 5; ++i) {
    // Each from an address of its own, hanging up as soon as the verdict is not at once.
    EXPECT_FALSE(b.call("192.0.2." + std::to_string(i + 1), {"john smith", "guess"}));
    EXPECT_EQ(b.sent.find("WRONG PASSWORD."), std::string::npos);
    EXPECT_EQ(b.store.find("John Smith")->failures, i + 1);
    b.wait(5);
  }
  EXPECT_NEAR(b.wait_left(), 60 - 5, 2);
  // During the wait not even the right password is checked.
  EXPECT_FALSE(b.call("198.51.100.9", {"JOHN SMITH", "the right one"}));
  EXPECT_NE(b.sent.find(std::string(kNameLocked) + "1 minute.\r\n"), std::string::npos)
      << testing::visible(b.sent);
  EXPECT_EQ(b.store.find("John Smith")->failures, 5);
  EXPECT_EQ(count(b.sent, kAskName), 2u);  // the caller may give another name
  // Past the wait a wrong try doubles it, and the next the same.
  b.wait(60);
  EXPECT_FALSE(b.call("192.0.2.1", {"john smith", "guess"}));
  EXPECT_NEAR(b.wait_left(), 120, 2);
  b.wait(121);
  EXPECT_FALSE(b.call("192.0.2.1", {"john smith", "guess"}));
  EXPECT_NEAR(b.wait_left(), 240, 2);
  b.call("192.0.2.1", {"john smith"});
  EXPECT_NE(b.sent.find(std::string(kNameLocked) + "4 minutes."), std::string::npos);
  // A right password after the wait works, and clears the count.
  b.wait(241);
  EXPECT_TRUE(b.call("192.0.2.1", {"john smith", "the right one", "N"}));
  EXPECT_EQ(b.store.find("John Smith")->failures, 0);
  EXPECT_EQ(b.store.find("John Smith")->locked_until, 0);
}

TEST(SigninLimits, TheCountStartsAgainOnlyAfterAQuietWindow) {
  Board b = board_with_john();
  for (int i = 0; i < 4; ++i) b.call("::1", {"john smith", "guess"});
  b.wait(15 * 60 + 1);
  b.call("::1", {"john smith", "guess"});
  EXPECT_EQ(b.store.find("John Smith")->failures, 1);
  EXPECT_EQ(b.store.find("John Smith")->locked_until, 0);
  // A wait longer than the window does not wipe the count: the next failure doubles it.
  b.settings.first_wait_seconds = 20 * 60;
  for (int i = 0; i < 4; ++i) b.call("::1", {"john smith", "guess"});
  EXPECT_NEAR(b.wait_left(), 20 * 60, 2);
  b.wait(20 * 60 + 1);
  b.call("::1", {"john smith", "guess"});
  EXPECT_NEAR(b.wait_left(), 40 * 60, 2);
}

// Wrong passwords and names asked that are not registered count against the address; past
// its limit no try from it is checked and the call ends. The sysop's own bridges are exempt
// from that, not from the name's limit.
TEST(SigninLimits, AnAddressThatFailsTooOftenWaitsAndIsToldSo) {
  Board b = board_with_john();
  const std::string from = "203.0.113.5";
  for (int i = 0; i < 4; ++i) b.call(from, {"john smith", "guess"});
  for (int i = 0; i < 6; ++i) {
    b.call(from, {"Someone Number" + std::string(1, static_cast<char>('A' + i))});
    EXPECT_NE(b.sent.find("A NEW NAME"), std::string::npos);
  }
  EXPECT_EQ(b.store.addresses[from].failures.size(), 10u);
  EXPECT_FALSE(b.call(from, {"john smith", "the right one", "N"}));
  EXPECT_EQ(b.sent.find(kAskName), std::string::npos);
  EXPECT_NE(b.sent.find(std::string(kAddressLocked) + "1 minute.\r\n"), std::string::npos)
      << testing::visible(b.sent);
  EXPECT_EQ(b.how, CallEnd::kSigninRefused);
  // Another address signs in meanwhile, and this one after its wait.
  EXPECT_TRUE(b.call("203.0.113.6", {"john smith", "the right one", "N"}));
  b.wait(61);
  EXPECT_TRUE(b.call(from, {"john smith", "the right one", "N"}));

  Board exempt = board_with_john();
  for (int i = 0; i < 30; ++i) exempt.call("127.0.0.1", {"Nobody Here"});
  EXPECT_TRUE(exempt.store.addresses.empty());
  for (int i = 0; i < 5; ++i) exempt.call("127.0.0.1", {"john smith", "guess"});
  exempt.call("127.0.0.1", {"john smith"});
  EXPECT_NE(exempt.sent.find(kNameLocked), std::string::npos);
}

TEST(SigninLimits, RegistrationsPerAddressPerHour) {
  Board b;
  auto registers = [&](const std::string& from, const std::string& name) {
    return b.call(from, {name, "long enough", "long enough", "N"});
  };
  for (const char* name : {"Ann One", "Ann Two", "Ann Three"})
    EXPECT_TRUE(registers("192.0.2.50", name)) << name;
  // The fourth is refused before a password is asked, and the name asked again.
  EXPECT_FALSE(registers("192.0.2.50", "Ann Four"));
  EXPECT_NE(b.sent.find("Too many names registered from your address: try again in 60 minutes."),
            std::string::npos)
      << testing::visible(b.sent);
  EXPECT_EQ(b.sent.find("NEW PASSWORD"), std::string::npos);
  EXPECT_FALSE(b.store.find("Ann Four"));
  // Another address registers meanwhile; this one an hour later.
  EXPECT_TRUE(registers("192.0.2.51", "Bob One"));
  b.wait(3600);
  EXPECT_TRUE(registers("192.0.2.50", "Ann Four"));
  // None at all from a non-exempt address where the sysop allows none.
  b.settings.registrations_per_hour = 0;
  EXPECT_FALSE(registers("192.0.2.52", "Cy One"));
  EXPECT_NE(b.sent.find("No new names can be registered from your address."), std::string::npos);
  EXPECT_TRUE(registers("127.0.0.1", "Cy One"));
}

// The sign-in has its own deadline; bytes the line input drops (NUL, a cursor key, Ctrl-X)
// are no sign of a caller, for it and for the inactivity limit.
TEST(SigninLimits, DroppedBytesKeepNoCallerAtTheSigninOrTheMenu) {
  FakeWorld w;
  signin_setup(w);
  for (int i = 0; i < 10; ++i) w.script.line(std::string("\0\x1b[A\x18", 6)).advance(20);
  Settings s;
  s.signin_seconds = 45;
  EXPECT_EQ(run_with(w, s, "192.0.2.1"), kExitNormal);
  EXPECT_NE(w.sent().find("The time to sign in is up. Goodbye.\r\n"), std::string::npos);
  EXPECT_EQ(w.door->how, CallEnd::kSigninTimeUp);
  EXPECT_NE(w.door->call_log_line.find(" ended=sign-in-time-up "), std::string::npos)
      << w.door->call_log_line;
  EXPECT_LT(w.clock.elapsed_ms, 60 * 1000 + 1500 + 1000);

  // Signed in in time, the deadline is gone; at the menu the same bytes do not put off the
  // inactivity limit (DOOR.DEF value 6: 5 minutes).
  FakeWorld m;
  signin_setup(m);
  m.callers.add({"John Smith", hash_password("the right one"), "1991-12-31", {}, 0, 0, 0});
  m.script.line("john smith\r").line("the right one\r").line("N\r");
  for (int i = 0; i < 30; ++i) m.script.line(std::string("\0\x1b[A\x18", 6)).advance(20);
  EXPECT_EQ(run_with(m, s, "192.0.2.1"), kExitNormal);
  EXPECT_EQ(m.door->how, CallEnd::kInactivity);
  EXPECT_LT(m.clock.elapsed_ms, 5 * 60 * 1000 + 30 * 1000);
}

// Places for addresses as a test sets them; nodes for `auto` from 1 up.
class FakeClaims : public NodeClaims {
 public:
  bool places_left = true;
  std::vector<std::string> asked;  // the addresses a place was asked for
  int nodes_claimed = 0;
  int limit(std::string&) override { return 32; }
  int claim(int) override { return ++nodes_claimed; }
  bool claim_address(const std::string& address, int places) override {
    asked.push_back(address + "/" + std::to_string(places));
    return places_left;
  }
};

// An address that holds every node it may is told so on its line, takes no node, and the
// call ends with status 3; the sysop's own bridges and unknown addresses have no cap.
TEST(SigninLimits, AnAddressHoldsNoMoreNodesThanItsPlaces) {
  struct C {
    std::string address;
    bool places_left;
    int status;
    std::vector<std::string> asked;
  } cases[] = {
      {"192.0.2.1", false, kExitNodesBusy, {"192.0.2.1/4"}},
      {"192.0.2.1", true, kExitNormal, {"192.0.2.1/4"}},
      {"127.0.0.1", false, kExitNormal, {}},
      {"", false, kExitNormal, {}},
  };
  for (const C& c : cases) {
    FakeWorld w;
    signin_setup(w);
    w.command_line = "auto";
    w.script.hangup();
    FakeClaims claims;
    claims.places_left = c.places_left;
    w.door = std::make_unique<Door>(w.platform());
    w.door->p.nodes = &claims;
    w.door->caller.address = c.address;
    EXPECT_EQ(run_door(*w.door), c.status) << c.address;
    EXPECT_EQ(claims.asked, c.asked) << c.address;
    const bool busy = c.status == kExitNodesBusy;
    EXPECT_EQ(w.sent().find("Too many calls from your address at once. Please call back later.\r\n") !=
                  std::string::npos,
              busy)
        << c.address;
    EXPECT_EQ(w.sent().find(kAskName) == std::string::npos, busy) << c.address;
    EXPECT_EQ(claims.nodes_claimed, busy ? 0 : 1) << c.address;
    if (busy) {
      EXPECT_EQ(w.door->how, CallEnd::kAddressBusy);
    }
  }
}

TEST(SigninLimits, ADropFilesLastNameIsHeldToTheSameLength) {
  Caller c;
  c.caller_name = "Ann " + std::string(kLongestLastName, 'x');
  split_name(c);
  EXPECT_EQ(c.last_name.size(), kLongestLastName);
  // Every file named after it fits, with room to spare.
  EXPECT_LE(c.last_name.size() + std::string(".DAT.NEW").size() + 4, 255u);
  c.caller_name = "Ann " + std::string(kLongestLastName + 1, 'x');
  EXPECT_EQ(failure_code_of([&] { split_name(c); }), kBadFileNameLong);
}

TEST(Passwords, HashIsTheStrongestAndOnlyMatchesItsPassword) {
  std::string a = hash_password("correct horse"), b = hash_password("correct horse");
  EXPECT_EQ(a.rfind("$y$", 0), 0u) << a;
  EXPECT_NE(a, b);  // a fresh salt each time
  EXPECT_TRUE(password_matches("correct horse", a));
  EXPECT_FALSE(password_matches("correct hors", a));
  EXPECT_FALSE(password_matches("", a));
  EXPECT_FALSE(password_matches("x", "*0"));
  EXPECT_FALSE(password_matches("x", ""));
}

}  // namespace
}  // namespace vormica
