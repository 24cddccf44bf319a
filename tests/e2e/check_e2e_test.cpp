// `vormica check` on set-ups good and broken: its exit status, the line that names the fault,
// and that it leaves the directory as it found it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "e2e_util.h"

namespace vormica_e2e {
namespace {

constexpr uid_t kNobody = 65534;

const std::string kDoorSys = [] {
  std::string t;
  for (int n = 1; n <= 20; ++n)
    t += (n == 1 ? "COM1:" : n == 2 ? "2400" : n == 10 ? "JOHN SMITH" : n == 19 ? "45" : n == 20 ? "GR" : "x") +
         std::string("\r\n");
  return t;
}();

struct BoardSetUp {
  const char* name;
  std::vector<std::pair<std::string, std::string>> files;  // working-directory files
  std::vector<std::string> args;                           // after "check"
  int status;
  std::vector<std::string> lines;  // lines the report must hold, whole
  std::function<void(ScratchDir&)> prepare = nullptr;
  uid_t run_as = 0;
  std::vector<std::string> env = {};
};

std::vector<std::string> report_lines(const std::string& out) {
  std::vector<std::string> lines;
  size_t from = 0;
  for (size_t at; (at = out.find('\n', from)) != std::string::npos; from = at + 1)
    lines.push_back(out.substr(from, at - from));
  return lines;
}

TEST(Check, SetUpsGoodAndBroken) {
  const std::string stdio_def = Board::door_def("DOOR.SYS", "STDIO");
  const BoardSetUp setups[] = {
      {"a standard I/O board", {{"DOOR.DEF", stdio_def}, {"DOOR.SYS", kDoorSys}}, {"3"}, 0,
       {"drop file: \"DOOR.SYS\" (from DOOR.DEF value 3)",
        "reader: DOOR.SYS, as the file is named DOOR.SYS",
        "caller: \"JOHN SMITH\" as read: first name \"John\", last name \"Smith\"",
        "profile file: \"SMITH.DAT\" (not there yet)",
        "line: standard I/O (DOOR.DEF value 4 STDIO): the board's pseudo-terminal or pipe",
        "speed: 2400", "time allowance: 45 minutes (DOOR.DEF value 7: 60; the board's minutes left: 45)",
        "inactivity limit: 5 minutes", "color: ANSI color; 8 bits", "node: 3 (from the command line)",
        "result: a run would start"}},
      {"no DOOR.DEF", {}, {}, 1,
       {"result: a run would not start: 1 problem above"}},
      {"the drop file is not there", {{"DOOR.DEF", Board::door_def("DORINFO1.DEF")}}, {"2"}, 1,
       {"reader: DORINFOx.DEF, as the name ends in DEF",
        "problem: the drop file \"DORINFO1.DEF\" is not there: point DOOR.DEF value 3 at the file "
        "the board writes for the node (a board writes it only while a caller is on that node)"}},
      {"a BBSDEV.DRP board's drop file, not there", {{"DOOR.DEF", Board::door_def("bbsdev.drp", "STDIO")}}, {"2"}, 1,
       {"reader: BBSDEV.DRP, as the file is named BBSDEV.DRP"}},
      {"{node} without a node", {{"DOOR.DEF", Board::door_def("node{node}/DOOR.SYS", "STDIO")}}, {}, 1,
       {"problem: DOOR.DEF value 3 holds {node}, but the command line gives no node number: put the "
        "node number first on the board's command line, or take {node} out of DOOR.DEF value 3"}},
      {"{node} and /D=", {{"DOOR.DEF", Board::door_def("node{node}/DOOR.SYS", "STDIO")}, {"node7/DOOR.SYS", kDoorSys}},
       {"7"}, 0, {"drop file: \"node7/DOOR.SYS\" (from DOOR.DEF value 3, {node} as 7)"}},
      {"a socket handle", {{"DOOR.DEF", Board::door_def("DOOR32.SYS", "COM1")},
        {"DOOR32.SYS", "2\r\n5\r\n38400\r\nB\r\n1\r\nJANE DOE\r\nJ\r\n10\r\n30\r\n1\r\n4\r\n"}},
       {}, 0,
       {"line: descriptor 5 (DOOR32.SYS line 2), comm type 2 (telnet): an inherited handle, only "
        "checkable at run time; standard I/O when it is not open then",
        "node: 4 (from DOOR32.SYS line 11)"}},
      {"a modem device that is not there", {{"DOOR.DEF", Board::door_def()}, {"DORINFO1.DEF", Board::dorinfo()}},
       {}, 1, {"problem: /nonexistent/tty (COM1) is not there: set VORMICA_COM1 to the modem's device, "
               "or DOOR.DEF value 4 to the line the board gives"},
       nullptr, 0, {"VORMICA_COM1=/nonexistent/tty"}},
      {"an empty caller name", {{"DOOR.DEF", stdio_def}, {"DOOR.SYS", [] {
          std::string t = kDoorSys;
          t.replace(t.find("JOHN SMITH"), 10, "");
          return t;
        }()}}, {}, 1,
       {"problem: The drop file gives no caller name (as read: \"\"): the board must write the caller's "
        "name in the drop file"}},
      {"sign-in", {{"DOOR.DEF", Board::door_def("SIGNIN", "STDIO")}, {"vormica.callers", "x:y\n"}}, {"1"}, 0,
       {"drop file: none: DOOR.DEF value 3 is SIGNIN, so the door asks the caller to sign in",
        "callers file: vormica.callers, mode 0600, owner root (uid 0)",
        "time allowance: 60 minutes (DOOR.DEF value 7: 60)"},
       [](ScratchDir& d) { chmod(d.file("vormica.callers").c_str(), 0600); }},
      {"sign-in with a callers file others can read",
       {{"DOOR.DEF", Board::door_def("signin", "STDIO")}, {"vormica.callers", "x:y\n"}}, {"1"}, 1,
       {"problem: vormica.callers can be read by others (mode 0644): chmod 600 vormica.callers"},
       [](ScratchDir& d) { chmod(d.file("vormica.callers").c_str(), 0644); }},
      {"a directory the door's user cannot write", {{"DOOR.DEF", stdio_def}, {"DOOR.SYS", kDoorSys}}, {"1"}, 1,
       {"problem: nobody (uid 65534) cannot create files in {dir} (Permission denied): give the door's "
        "user write access to it (the profile files, ERRORS.DOR and vormica.log are written there)"},
       [](ScratchDir& d) {
         chmod(d.path().c_str(), 0755);
         chmod(d.file("DOOR.DEF").c_str(), 0644);
         chmod(d.file("DOOR.SYS").c_str(), 0644);
       },
       kNobody},
  };
  for (const BoardSetUp& s : setups) {
    SCOPED_TRACE(s.name);
    ScratchDir dir("vormica-check");
    for (const auto& [name, bytes] : s.files) {
      if (size_t slash = name.rfind('/'); slash != std::string::npos)
        mkdir(dir.file(name.substr(0, slash)).c_str(), 0755);
      dir.write(name, bytes);
    }
    if (s.prepare) s.prepare(dir);
    if (s.run_as && access(door_binary(), X_OK) == 0) {
      // The door's user must reach the program: every directory above it searchable.
      struct stat st {};
      if (stat(door_binary(), &st) != 0 || (st.st_mode & S_IXOTH) == 0) {
        std::printf("not run: %s (the program cannot be run as nobody)\n", s.name);
        continue;
      }
    }
    auto names_before = entries(dir.path());
    Child::Options o;
    o.argv = {door_binary(), "check", "-C", dir.path()};
    o.argv.insert(o.argv.end(), s.args.begin(), s.args.end());
    o.env = environment_with({{"VORMICA_COM1", std::nullopt}});
    o.env.insert(o.env.end(), s.env.begin(), s.env.end());
    o.run_as = s.run_as;
    Child check(o);
    auto status = check.wait();
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, s.status) << check.out() << check.err();
    auto got = report_lines(check.out());
    for (std::string want : s.lines) {
      if (size_t at = want.find("{dir}"); at != std::string::npos) want.replace(at, 5, dir.path());
      EXPECT_NE(std::find(got.begin(), got.end(), want), got.end()) << "missing: " << want << "\n"
                                                                    << check.out();
    }
    // Every problem says what to change; the last line is the result.
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back().rfind("result: a run would ", 0), 0u);
    EXPECT_EQ(std::count_if(got.begin(), got.end(), [](auto& l) { return l.rfind("problem: ", 0) == 0; }) > 0,
              s.status == 1);
    // Nothing of the door's is made or changed, the monitor directory and the log included.
    EXPECT_EQ(entries(dir.path()), names_before);
    EXPECT_FALSE(exists(dir.file(".vormica")));
    EXPECT_FALSE(exists(dir.file("vormica.log")));
    for (const auto& [name, bytes] : s.files) EXPECT_EQ(dir.read(name).value_or("?"), bytes) << name;
  }
}

// A missing -C directory, and an option the check does not know.
TEST(Check, BadDirectoryAndUnknownOption) {
  Child missing({door_binary(), "check", "-C", "/nonexistent/door"}, "", environment_with({}));
  EXPECT_EQ(missing.wait().value_or(-1), 1);
  EXPECT_NE(missing.out().find("problem: the directory /nonexistent/door cannot be entered"),
            std::string::npos) << missing.out();
  Child bogus({door_binary(), "check", "--bogus"}, "", environment_with({}));
  EXPECT_EQ(bogus.wait().value_or(-1), 2);
  EXPECT_NE(bogus.err().find("--bogus"), std::string::npos);
}

}  // namespace
}  // namespace vormica_e2e
