// The caller's screen after a chat, read back from a real terminal (tmux) fed the bytes the
// caller was sent: the screen the chat found is given back, so that what the door places on
// it next lands where it belongs, not among the chat's lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/e2e_util.h"
#include "profiles/profiles.h"
#include "support/sysop_door.h"

namespace vormica_e2e {
namespace {

using vormica::Key;
using vormica::testing::SysopDoor;

TEST(ChatScreen, ThePromptAfterAChatStandsOnTheScreenItBelongsTo) {
  if (!run_command({"tmux", "-V"})) GTEST_SKIP() << "not run: tmux is not installed";
  SysopDoor od(true);
  od.d->sysop.logoff_at = od.d->clock.seconds_since_midnight() + 600;
  // The sysop chats at the menu (six lines: the chat's end comes on row 20), then the caller
  // answers C and is asked on row 20 whether to delete.
  od.w.script.key(Key{Key::kF10, 0}).keys("1\r2\r3\r4\r5\r6\r\x1b").line("C\r").line("N\r").line("D\r");
  try {
    vormica::main_menu(*od.d);
  } catch (const vormica::DoorEnd&) {
  }
  std::string sent = od.take_sent();
  const std::string question = "Delete your profile? (Y/N)";
  size_t at = sent.find(question);
  ASSERT_NE(at, std::string::npos) << visible(sent);
  ASSERT_NE(sent.find("Chat mode terminated"), std::string::npos) << visible(sent);

  // The caller's terminal: 80x24, the bytes up to the question as they came.
  ScratchDir aux;
  aux.write("caller.bin", sent.substr(0, at + question.size()));
  TmuxServer tmux("vormica-chat");
  ASSERT_TRUE(tmux.start("caller", "stty -opost; cat " + aux.file("caller.bin") + "; sleep 60", 24));
  std::vector<std::string> rows;
  ASSERT_TRUE(eventually([&] {
    rows = tmux.rows("caller", true);
    return rows[19].find(question) != std::string::npos;
  })) << tmux.screen("caller", "the caller's screen");
  EXPECT_EQ(rows[19], std::string(26, ' ') + question) << tmux.screen("caller", "the caller's screen");
  EXPECT_EQ(rows[1].find("The Vormica"), 29u) << tmux.screen("caller", "the caller's screen");
  EXPECT_EQ(rows[9].find("Select a Letter:C"), 29u) << tmux.screen("caller", "the caller's screen");
  for (const std::string& r : rows) EXPECT_EQ(r.find("Chat mode terminated"), std::string::npos) << r;
}

}  // namespace
}  // namespace vormica_e2e
