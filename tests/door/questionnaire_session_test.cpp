// The questionnaire in whole sessions, against golden files in tests/door/golden/: what the
// caller receives from the splash screen to the menu choice that leaves, and the block each set of
// answers appends to the caller's profile file. Any change of a question, a stored text or a screen
// shows as a changed line of these files.
//
// To regenerate them after a change that is meant: VORMICA_UPDATE_GOLDEN=1 build-test/test_door
// --gtest_filter='QuestionnaireSession*', then review `git diff tests/door/golden`.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/fakes.h"
#include "support/golden.h"

namespace vormica::testing {
namespace {

// The keys each question takes, in order.
const std::vector<std::string> kKeys = {"MF",  "1234", "YN",  "YNS", "YNS", "YNS",
                                        "YNS", "YNS",  "YN",  "123", "123", "12345",
                                        "YNS", "YNS",  "YNS", "YNS", "YNS"};

// The answers of round `k`: each question's key k (its last key when it has fewer), upper or
// lower case.
std::string answers(size_t k, bool lower) {
  std::string r;
  for (const std::string& keys : kKeys) {
    char c = keys[std::min(k, keys.size() - 1)];
    if (lower && c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (!r.empty()) r += ';';
    r += c;
  }
  return r;
}

struct Session {
  std::string sent, profile;
  int status = -1;
};

// A caller who passes the splash screen, enters `typed` as their data (typed ahead in one
// line), presses Enter under the summary and leaves.
Session whole_session(const std::string& typed) {
  FakeWorld w;
  w.standard_setup();
  w.script.line("\r").line("A\r").line(typed + "\r").line("\r").line("D\r");
  Session s;
  s.status = w.run();
  s.sent = w.sent();
  if (const std::string* f = w.files.find("SMITH.DAT")) s.profile = *f;
  return s;
}

TEST(QuestionnaireSession, WhatTheCallerReceives) {
  Session s = whole_session(answers(0, false));
  EXPECT_EQ(s.status, 0);
  golden::expect_matches("tests/door/golden/questionnaire_session.txt",
                         golden::escape_lines(s.sent));
}

// Every key of every question across the rounds; a lower-case key saves what its upper case does.
TEST(QuestionnaireSession, EveryAnswerSavesItsBlock) {
  std::string blocks;
  for (size_t k = 0; k < 5; ++k) {
    std::string typed = answers(k, false);
    Session s = whole_session(typed);
    EXPECT_EQ(s.status, 0) << typed;
    EXPECT_FALSE(s.profile.empty()) << typed;
    blocks += "# " + typed + "\n" + golden::escape_lines(s.profile);
    EXPECT_EQ(whole_session(answers(k, true)).profile, s.profile) << answers(k, true);
  }
  golden::expect_matches("tests/door/golden/profile_blocks.txt", blocks);
}

}  // namespace
}  // namespace vormica::testing
