// Runs every script under tests/terminal/scripts/ (the format is in support/screen_script.h)
// on a door whose remote ANSI session is open: the sender's requests, the caller's bytes
// through the line input, and what the line and the screen then hold.
//
// VORMICA_UPDATE_GOLDEN=1 rewrites the expectations of every script (OUT, SCREEN, CURSOR,
// COLOR, REPLY lines) with what the code produces now; a new script can be written with its
// steps and placeholder expectations, then filled in that way and reviewed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <type_traits>

#include "support/fakes.h"
#include "support/golden.h"
#include "support/screen_script.h"
#include "terminal/terminal.h"

namespace vormica::testing {
namespace {

namespace fs = std::filesystem;
using screen_script::Step;

struct Pen {
  int fg = 7, back = 0;
  bool bright = false, blink = false;
};

// The two places the scripts reach the terminal routines.
void request(Terminal& t, const Pen& pen, int row, int col, const std::string& text, bool stay) {
  const vormica::Pen p{pen.fg, pen.back, pen.bright, pen.blink, row, col};
  if (stay) show(t, text, p);
  else show_line(t, text, p);
}

// read_reply as it returns the reply, or leaves it in io_text.
template <typename T>
std::string reply_of(T& t) {
  if constexpr (std::is_void_v<decltype(read_reply(t))>) {
    read_reply(t);
    return t.io_text;
  } else {
    return std::string(read_reply(t));
  }
}

bool parse_pen(const std::string& text, Pen& pen) {
  std::istringstream in(text);
  Pen p;
  if (!(in >> p.fg)) return false;
  for (std::string word; in >> word;) {
    if (word == "bright") p.bright = true;
    else if (word == "blink") p.blink = true;
    else if (word == "on" && in >> p.back) continue;
    else return false;
  }
  pen = p;
  return true;
}

// A step as written: its words joined by blanks, an empty last one left out (a trailing blank
// would not survive an editor).
std::string step_line(const std::string& op, const std::string& a, const std::string& b = "") {
  std::string r = op;
  for (const std::string* w : {&a, &b})
    if (!w->empty()) r += " " + *w;
  return r;
}

std::string color_of(const ScreenModel::Cell& c) {
  return std::to_string(c.fg) + "/" + std::to_string(c.bg) + (c.blink ? " blink" : "");
}

// Runs one script; `met` is the script with its expectations as the code met them.
void run_script(const std::string& name, const std::string& text, std::string& met) {
  std::vector<Step> steps = screen_script::parse(text);
  ReadyDoor od;
  od.line->chunk = 65536;  // each IN step in one read
  Terminal& t = od.d->term;
  const ScreenModel& screen = t.screen;
  Pen pen;
  int row = 0, col = 0;
  std::string out;
  for (Step& s : steps) {
    SCOPED_TRACE(name + ":" + std::to_string(s.number) + ": " + s.raw);
    std::string actual;  // the expectation as met, for an expectation step
    int r = 0, c = 0;
    std::string after;
    if (s.op.empty()) {
      continue;
    } else if (s.op == "PEN") {
      ASSERT_TRUE(parse_pen(s.rest, pen)) << "bad pen";
      continue;
    } else if (s.op == "AT") {
      ASSERT_TRUE(screen_script::parse_place(s.rest, row, col)) << "bad place";
      continue;
    } else if (s.op == "SHOW" || s.op == "STAY") {
      request(t, pen, row, col, golden::unescape(s.rest), s.op == "STAY");
      row = col = 0;
      continue;
    } else if (s.op == "IN") {
      od.w.script.line(golden::unescape(s.rest));
      continue;
    } else if (s.op == "REPLY") {
      try {
        actual = golden::escape(reply_of(t));
      } catch (const DoorEnd&) {
        FAIL() << "the door ended waiting for the reply";
      } catch (const Hung&) {
        FAIL() << "no Enter came for the reply";
      }
      actual = step_line(s.op, actual);
    } else if (s.op == "OUT") {
      actual = step_line(s.op, golden::escape(od.take_sent()));
    } else if (s.op == "SCREEN") {
      size_t colon = s.rest.find(':');
      ASSERT_NE(colon, std::string::npos) << "bad screen row";
      r = std::atoi(s.rest.substr(0, colon).c_str());
      ASSERT_TRUE(r >= 1 && r <= ScreenModel::kRows) << "no such row";
      actual = step_line(s.op, std::to_string(r) + ":", golden::escape(screen.row_text(r)));
    } else if (s.op == "CURSOR") {
      actual = s.op + " " + std::to_string(screen.row()) + "," + std::to_string(screen.col());
    } else if (s.op == "COLOR") {
      ASSERT_TRUE(screen_script::parse_place(s.rest, r, c, &after)) << "bad place";
      ASSERT_TRUE(r >= 1 && r <= ScreenModel::kRows && c >= 1 && c <= ScreenModel::kCols);
      actual = s.op + " " + std::to_string(r) + "," + std::to_string(c) + " " +
               color_of(screen.cell(r, c));
    } else {
      ADD_FAILURE() << "unknown step " << s.op;
      continue;
    }
    if (golden::updating()) s.raw = actual;
    else EXPECT_EQ(actual, s.raw);
  }
  met.clear();
  for (const Step& s : steps) met += s.raw + "\n";
  if (!text.empty() && text.back() != '\n') met.pop_back();
}

TEST(ScreenScripts, EveryScriptMeetsItsExpectations) {
  fs::path dir = golden::source_path("tests/terminal/scripts");
  std::vector<fs::path> scripts;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().extension() == ".script") scripts.push_back(e.path());
  std::sort(scripts.begin(), scripts.end());
  ASSERT_FALSE(scripts.empty()) << "no scripts in " << dir;
  for (const fs::path& p : scripts) {
    std::string text = *golden::read_file(p.string());
    std::string met;
    run_script(p.filename().string(), text, met);
    // A script that stopped half-way is not written back.
    if (golden::updating() && !HasFatalFailure() && met != text)
      golden::write_file(p.string(), met);
  }
}

}  // namespace
}  // namespace vormica::testing
