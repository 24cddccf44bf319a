// The sign-in (DOOR.DEF value 3 SIGNIN) and the callers' data, over the fakes.
#include <gtest/gtest.h>

#include <string>

#include "door/callers.h"
#include "door/door.h"
#include "platform/passwords.h"
#include "support/door_process.h"
#include "support/fakes.h"

namespace vormica {
namespace {

using testing::FakeWorld;

const std::string kAskName = "ENTER YOUR FIRST AND LAST NAME: ";
const std::string kColorOffer = "Use COLOR (Y/N)? ";

// A door whose DOOR.DEF asks for a sign-in (sysop Jane Sysop, 60 minutes).
void signin_setup(FakeWorld& w, const std::string& value3 = "SIGNIN") {
  w.files.put("DOOR.DEF", "Jane\r\nSysop\r\n" + value3 + "\r\nCOM1\r\nTest Board\r\n5\r\n60\r\n");
}

// The callers file as the fakes hold it; empty when there is none.
std::string callers_file(const FakeWorld& w) {
  const std::string* f = w.files.find(kCallersFile);
  return f ? *f : "";
}

CallerRecord record(const std::string& name, const std::string& hash, const std::string& date) {
  CallerRecord r;
  r.name = name;
  r.hash = hash;
  r.last_call = date;
  return r;
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(Signin, NewCallerRegistersAndIsTheCallerFromThenOn) {
  FakeWorld w;
  signin_setup(w, "signin");  // any letter case
  w.script.line("  mary   o'neil \r").line("s3cret;x\r").line("s3cret;x\r").line("N\r").hangup();
  EXPECT_EQ(w.run(), 0);
  const std::string sent = w.sent();
  // Asked in plain text before the color offer; each password character echoed as '*'.
  EXPECT_EQ(sent.find(kAskName), 0u) << sent;
  EXPECT_NE(sent.find("NEW PASSWORD: ********"), std::string::npos);
  EXPECT_NE(sent.find("PASSWORD AGAIN: ********"), std::string::npos);
  EXPECT_LT(sent.find("PASSWORD AGAIN"), sent.find(kColorOffer));
  EXPECT_EQ(sent.find("s3cret"), std::string::npos);
  EXPECT_EQ(sent.substr(0, sent.find("PASSWORD AGAIN: ********\r\n")).find('\x1b'), std::string::npos)
      << testing::visible(sent);
  EXPECT_EQ(w.door->caller.first_name, "Mary");
  EXPECT_EQ(w.door->caller.last_name, "O'Neil");
  // One record: the name, the hash (never the password), the date of the call.
  ASSERT_EQ(w.callers.callers.size(), 1u);
  auto entry = w.callers.find("mary o'neil");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->name, "Mary O'Neil");
  EXPECT_EQ(entry->hash.rfind("$y$", 0), 0u) << entry->hash;
  EXPECT_TRUE(password_matches("s3cret;x", entry->hash));  // a semicolon is part of it
  EXPECT_EQ(entry->last_call, "1992-03-14");
  EXPECT_EQ(w.callers.writes, 1);
  EXPECT_EQ(w.files.find(kCallersFile), nullptr);
  EXPECT_EQ(w.door->term.screen.row_text(1).find("s3cret"), std::string::npos);
  EXPECT_TRUE(w.door->term.edit_buffer.find("s3cret") == std::string::npos);
}

TEST(Signin, KnownCallerSignsInWhateverTheLetterCase) {
  FakeWorld w;
  signin_setup(w);
  CallerRecord other = record("Ann Lee", hash_password("other"), "1992-01-01");
  w.callers.add(other);
  w.callers.add(record("John Smith", hash_password("pw"), "1991-12-31"));
  w.callers.writes = 0;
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
  // Only the date of the call changed, in one write; the other caller's record is as it was.
  EXPECT_EQ(w.callers.writes, 1);
  EXPECT_EQ(w.callers.find("john smith")->last_call, "1992-03-14");
  EXPECT_EQ(w.callers.find("ann lee")->hash, other.hash);
  EXPECT_EQ(w.callers.find("ann lee")->last_call, "1992-01-01");
}

// A second call the same day writes nothing.
TEST(Signin, SecondCallOfTheDayWritesNothing) {
  FakeWorld w;
  signin_setup(w);
  w.callers.add(record("John Smith", hash_password("pw"), "1992-03-14"));
  w.callers.writes = 0;
  w.script.line("john smith\r").line("pw\r").line("N\r").hangup();
  EXPECT_EQ(w.run(), 0);
  EXPECT_EQ(w.door->caller.last_name, "Smith");
  EXPECT_EQ(w.callers.writes, 0);
}

TEST(Signin, ThreeWrongPasswordsEndTheCallAndChangeNothing) {
  FakeWorld w;
  signin_setup(w);
  const CallerRecord john = record("John Smith", hash_password("pw"), "1991-12-31");
  w.callers.add(john);
  w.callers.writes = 0;
  w.script.line("John Smith\r").line("a\r").line("b\r").line("\r").line("pw\r");
  EXPECT_EQ(w.run(), kExitNormal);
  const std::string sent = w.sent();
  EXPECT_EQ(count(sent, "PASSWORD: "), 3u);
  EXPECT_NE(sent.find("WRONG PASSWORD THREE TIMES. GOODBYE."), std::string::npos);
  EXPECT_EQ(sent.find(kColorOffer), std::string::npos);
  EXPECT_EQ(w.callers.writes, 0);
  EXPECT_EQ(w.callers.find("John Smith")->last_call, john.last_call);
  // A pause after each wrong try, then the reading pause before the end.
  EXPECT_GE(w.clock.elapsed_ms, 2 * 2000 + 1500);

  // The end says how the call ended, for the call log.
  testing::ReadyDoor rd(false);
  rd.w.callers.add(john);
  rd.w.script.line("John Smith\r").line("a\r").line("b\r").line("c\r");
  try {
    sign_in(*rd.d);
    ADD_FAILURE() << "signed in";
  } catch (const DoorEnd& e) {
    EXPECT_EQ(e.status, kExitNormal);
    EXPECT_EQ(e.how, CallEnd::kSigninRefused);
  }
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
      {"one word too long", {long_last}, "Try again: that name is too long.", 2},
      {"passwords differ", {"new caller", "one", "two"}, "Try again: the two passwords differ.", 1},
  };
  for (const C& c : cases) {
    FakeWorld w;
    signin_setup(w);
    for (const std::string& l : c.lines) w.script.line(l + "\r");
    w.script.line("Next Caller\r").hangup();  // the question comes again; then the caller goes
    EXPECT_EQ(w.run(), 0) << c.what;
    const std::string sent = w.sent();
    EXPECT_NE(sent.find(c.says + "\r\n"), std::string::npos) << c.what << "\n" << sent;
    EXPECT_EQ(count(sent, kAskName), static_cast<size_t>(c.name_prompts)) << c.what;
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
      {"MASON", "Mason", false},  // one word: both names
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

// A caller who hangs up anywhere in the sign-in leaves no callers file.
TEST(Signin, HangupMidSigninLeavesNoTrace) {
  const std::vector<std::vector<std::string>> cut = {
      {"jo"}, {"new caller\r"}, {"new caller\r", "pass"}, {"new caller\r", "pass\r", "pa"},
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
  w.script.line("an\x01n\t x\x7f\x7flee\x1b[A\r").line("pw\x7fx\r").advance(6 * 60);
  EXPECT_EQ(w.run(), 0);
  const std::string sent = w.sent();
  EXPECT_EQ(sent.rfind(kAskName + "ann x\b \b\b \blee\r\n", 0), 0u) << testing::visible(sent);
  EXPECT_NE(sent.find("NEW PASSWORD: **\b \b*\r\nPASSWORD AGAIN: "), std::string::npos)
      << testing::visible(sent);
  EXPECT_NE(sent.find("No input for too long."), std::string::npos);
  EXPECT_TRUE(w.callers.callers.empty());
}

// No drop file cuts the caller's time: it is DOOR.DEF value 7 alone (2 minutes here).
TEST(Signin, CallersTimeIsDoorDefValueSeven) {
  FakeWorld w;
  w.files.put("DOOR.DEF", "Jane\r\nSysop\r\nSIGNIN\r\nCOM1\r\nTest Board\r\n0\r\n2\r\n");
  w.script.line("Ann Lee\r").line("pw\r").line("pw\r").line("N\r").advance(130);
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

TEST(CallersFile, ChangesKeepWhatIsNoEntry) {
  FakeWorld w;
  FileSystem& files = w.files;
  EXPECT_TRUE(read_callers(files).empty());
  EXPECT_FALSE(remove_caller(files, "Nobody"));
  EXPECT_EQ(w.files.find(kCallersFile), nullptr);
  ASSERT_TRUE(add_caller(files, {"Ann Lee", "$y$a", "1992-01-01"}));
  EXPECT_FALSE(add_caller(files, {"ANN LEE", "$y$b", "1992-01-02"}));  // taken meanwhile
  w.files.files[kCallersFile] += "a line that is no entry\n";
  ASSERT_TRUE(add_caller(files, {"Bo", "$y$c", "1992-01-03"}));
  // One word is that word as first and last name: the same caller, the same profile blocks.
  EXPECT_FALSE(add_caller(files, {"Bo Bo", "$y$d", "1992-01-04"}));
  EXPECT_EQ(find_caller(files, "bo bo")->hash, "$y$c");
  note_call(files, "bo", "1992-02-02");
  auto all = read_callers(files);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].hash, "$y$a");
  EXPECT_EQ(all[1].last_call, "1992-02-02");
  EXPECT_TRUE(remove_caller(files, "ann lee"));
  EXPECT_EQ(callers_file(w), "a line that is no entry\nBo\t$y$c\t1992-02-02\n");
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
