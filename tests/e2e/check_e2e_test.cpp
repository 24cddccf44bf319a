// `vormica check` on set-ups good and broken: its exit status, the line that names the fault,
// and that it leaves the directory as it found it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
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

// A BBSDEV.DRP on standard I/O: a UTF-8 caller with a 132 by 50 screen, node 4.
const std::string kBbsdevDrp = [] {
  std::string t;
  for (const char* v : {"1.0", "STDIO", "", "Ann Lee", "550e8400-e29b-41d4", "132", "50", "Y", "N",
                        "1.3", "", "UTF-8", "en-US", "Some Board 1.0", "The Board", "Jim Sysop", "30",
                        "4", "Y"})
    t += std::string(v) + "\r\n";
  return t;
}();

TEST(Check, SetUpsGoodAndBroken) {
  const std::string stdio_def = Board::door_def("DOOR.SYS", "STDIO");
  // A node another door holds: its lock file in .vormica/, locked by this process.
  int held = -1;
  auto hold_node_1 = [&held](ScratchDir& d) {
    mkdir(d.file(".vormica").c_str(), 0700);
    held = open(d.file(".vormica/node-1.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    flock(held, LOCK_EX);
  };
  const std::string run_time_size =
      "; at run time the line's window comes first where it has one (telnet NAWS when the door "
      "speaks telnet, a pseudo-terminal's size), known only then";
  const BoardSetUp setups[] = {
      {"a standard I/O board", {{"DOOR.DEF", stdio_def}, {"DOOR.SYS", kDoorSys}}, {"3"}, 0,
       {"drop file: \"DOOR.SYS\" (from DOOR.DEF value 3)",
        "reader: DOOR.SYS, as the file is named DOOR.SYS",
        "caller: \"JOHN SMITH\" as read: first name \"John\", last name \"Smith\"",
        "profile file: \"SMITH.DAT\" (not there yet)",
        "line: standard I/O (DOOR.DEF value 4 STDIO): the board's pseudo-terminal or pipe",
        "speed: 2400", "time allowance: 45 minutes (DOOR.DEF value 7: 60; the board's minutes left: 45)",
        "inactivity limit: 5 minutes", "color: ANSI color; 8 bits",
        "character set: CP437 (the default: neither BBSDEV.DRP nor /E= names one it speaks)",
        "screen: 24 rows by 80 columns (the default)" + run_time_size, "emulation: ANSI (the drop file's)",
        "node: 3 (from the command line)", "result: a run would start"}},
      {"/E=utf-8, LINES and COLUMNS", {{"DOOR.DEF", stdio_def}, {"DOOR.SYS", kDoorSys}}, {"3", "/E=utf-8"}, 0,
       {"character set: UTF-8 (/E= on the command line)",
        "screen: 40 rows by 100 columns (LINES and COLUMNS as this check sees them)" + run_time_size},
       nullptr, 0, {"LINES=40", "COLUMNS=100"}},
      {"BBSDEV.DRP with its character set and screen", {{"DOOR.DEF", Board::door_def("BBSDEV.DRP", "STDIO")},
        {"BBSDEV.DRP", kBbsdevDrp}}, {"/E=us-ascii"}, 0,
       {"reader: BBSDEV.DRP, as the file is named BBSDEV.DRP",
        "caller: \"Ann Lee\" as read: first name \"Ann\", last name \"Lee\"",
        "user key: \"550e8400-e29b-41d4\" (BBSDEV.DRP line 5): written to the call log; the profile "
        "file is the last name's",
        "line: standard I/O (BBSDEV.DRP line 2 STDIO): the board's pseudo-terminal or pipe",
        "character set: UTF-8 (BBSDEV.DRP)", "screen: 50 rows by 132 columns (BBSDEV.DRP)",
        "emulation: ANSI (the drop file's)", "node: 4 (from BBSDEV.DRP line 18)"}},
      {"a local session with /E=", {{"DOOR.DEF", Board::door_def("DORINFO1.DEF", "COM0")},
        {"DORINFO1.DEF", Board::dorinfo()}}, {"/E=utf-8"}, 0,
       {"line: none: COM0, a local session at the sysop's terminal",
        "character set: CP437: a local session is the sysop's console",
        "screen: 24 rows by 80 columns: a local session is the sysop's console"}},
      // As the run takes it: a speed of 0 is a local caller, whatever the line.
      {"a speed of 0 under STDIO", {{"DOOR.DEF", Board::door_def("DORINFO1.DEF", "STDIO")},
        {"DORINFO1.DEF", Board::dorinfo("2", "0")}}, {"3"}, 0,
       {"line: none: the drop file's speed is 0, a local session at the sysop's terminal",
        "speed: 0 (local)", "character set: CP437: a local session is the sysop's console"}},
      {"auto and sign-in", {{"DOOR.DEF", Board::door_def("SIGNIN", "STDIO")}}, {"auto"}, 0,
       {"node: auto: the lowest free node from 1 to 32 (VORMICA_NODES not set) as the run starts; 32 "
        "free now, the lowest 1",
        "callers data: none yet (the first caller to sign in makes vormica.callers.d, mode 0700)",
        // The sign-in's caller is on the line, as in the run: not a local session.
        "line: standard I/O (DOOR.DEF value 4 STDIO): the board's pseudo-terminal or pipe",
        "character set: CP437 (the default: neither BBSDEV.DRP nor /E= names one it speaks)"}},
      {"auto with node 1 taken and {node}", {{"DOOR.DEF", Board::door_def("node{node}/DOOR.SYS", "STDIO")},
        {"node2/DOOR.SYS", kDoorSys}}, {"AUTO"}, 0,
       {"drop file: \"node2/DOOR.SYS\" (from DOOR.DEF value 3, {node} as 2, the lowest node free now: "
        "auto takes the run's node as it starts, so the path is known only then)",
        "node: auto: the lowest free node from 1 to 3 (VORMICA_NODES) as the run starts; 2 free now, "
        "the lowest 2"},
       hold_node_1, 0, {"VORMICA_NODES=3"}},
      {"auto with every node taken", {{"DOOR.DEF", Board::door_def("node{node}/DOOR.SYS", "STDIO")}}, {"auto"}, 0,
       {"drop file: \"node{node}/DOOR.SYS\" (from DOOR.DEF value 3): {node} is the node auto takes as the "
        "run starts, and every node is taken now, so the path is known only at run time",
        "warning: every node from 1 to 1 is taken: a caller now is told all lines are busy (exit status "
        "3); raise VORMICA_NODES for more callers at once"},
       hold_node_1, 0, {"VORMICA_NODES=1"}},
      {"a bad VORMICA_NODES", {{"DOOR.DEF", Board::door_def("SIGNIN", "STDIO")}}, {"auto"}, 1,
       {"problem: VORMICA_NODES is \"0\": it must be a whole number from 1 to 65535: set VORMICA_NODES "
        "to the number of nodes, or leave it unset for 32"},
       nullptr, 0, {"VORMICA_NODES=0"}},
      {"a node number out of range", {{"DOOR.DEF", stdio_def}, {"DOOR.SYS", kDoorSys}}, {"65536"}, 1,
       {"problem: The node number 65536 on the command line is not a whole number from 1 to 65535: give "
        "the board's node number, or auto"}},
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
        "callers data: vormica.callers in the first format, which the next door (or vormica callers) "
        "takes over into vormica.callers.d",
        "time allowance: 60 minutes (DOOR.DEF value 7: 60)"},
       [](ScratchDir& d) { chmod(d.file("vormica.callers").c_str(), 0600); }},
      {"sign-in on the store, the first format taken over",
       {{"DOOR.DEF", Board::door_def("SIGNIN", "STDIO")}, {"vormica.callers.taken-over", "x\ty\tz\n"},
        {"vormica.callers.NEW.set-aside", "x\ty\tz\n"}}, {"1"}, 0,
       {"callers data: vormica.callers.d (one file per caller), mode 0700, owner root (uid 0)",
        "set aside: vormica.callers.taken-over, vormica.callers.NEW.set-aside (kept for the sysop; no door "
        "reads them)"},
       [](ScratchDir& d) { mkdir(d.file("vormica.callers.d").c_str(), 0700); }},
      {"sign-in on a store others can write",
       {{"DOOR.DEF", Board::door_def("SIGNIN", "STDIO")}}, {"1"}, 1,
       {"problem: vormica.callers.d can be written by others (mode 0777): chmod 700 vormica.callers.d"},
       [](ScratchDir& d) {
         mkdir(d.file("vormica.callers.d").c_str(), 0700);
         chmod(d.file("vormica.callers.d").c_str(), 0777);
       }},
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
    o.env = environment_with({{"VORMICA_COM1", std::nullopt}, {"VORMICA_NODES", std::nullopt},
                              {"LINES", std::nullopt}, {"COLUMNS", std::nullopt}});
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
    if (held >= 0) {
      EXPECT_EQ(entries(dir.file(".vormica")), std::set<std::string>{"node-1.lock"});
      close(held);
      held = -1;
    } else {
      EXPECT_FALSE(exists(dir.file(".vormica")));
    }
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
