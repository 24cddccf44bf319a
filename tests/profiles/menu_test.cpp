// The color offer, the splash screen, the menu loop and profile deletion.
#include <gtest/gtest.h>

#include "profiles/profiles.h"
#include "profiles/wire.h"

namespace vormica::testing {
namespace {

using namespace wire;

std::string offer_bytes() {
  return line(3, false, "") +
         line(3, false,
              "Your color selection mode indicates that in the main BBS you prefer plain") +
         line(3, false,
              "ASCII text. Color is RECOMMENDED for this door.  You may change to color") +
         line(3, false, "mode inside this door (affects this door only and this session only)") +
         line(4, false, "") +
         line(4, true,
              "Your system is capable of supporting `color' use IF this paragraph is") +
         line(4, true, "a different color than the last  -- or if the question below blinks.") +
         line(4, false, "") + sgr(7, false, true) + "      Use COLOR (Y/N)? " + kReset;
}

struct OfferCase {
  const char* name;
  float graphics_mode, eight_bit;
  const char* typed;  // nullptr: no offer is made, so nothing is read
  float graphics_after;
};

TEST(ColorOffer, AcceptedDeclinedOrNotMade) {
  const OfferCase cases[] = {
      {"Y accepts", 1, -1, "Y", 2},
      {"y accepts", 1, -1, "y", 2},
      {"Y and a blank declines", 1, -1, "Y ", 1},
      {"a word starting with y declines", 1, -1, "yes", 1},
      {"Enter alone declines", 0, -1, "", 0},
      {"N declines", 1, -1, "N", 1},
      {"color caller is not asked", 2, -1, nullptr, 2},
      {"7-bit line is not asked", 1, 0, nullptr, 1},
  };
  for (const OfferCase& c : cases) {
    SCOPED_TRACE(c.name);
    ReadyDoor od(/*ansi=*/false);
    od.d->caller.graphics_mode = color_mode(c.graphics_mode);
    od.d->caller.eight_bit = c.eight_bit;
    od.w.script.line(std::string(c.typed ? c.typed : "N") + "\r");
    run(od, offer_color);
    EXPECT_EQ(od.d->caller.graphics_mode, color_mode(c.graphics_after));
    if (c.typed) {
      EXPECT_EQ(od.take_sent(), offer_bytes() + reply(c.typed, 7));
    } else {
      EXPECT_EQ(od.take_sent(), "");
      EXPECT_EQ(od.w.script.steps.size(), 1u);  // the caller's line was never read
    }
  }
}

TEST(Splash, ScreenThenPressEnter) {
  ReadyDoor od;
  od.d->term.look.fg = 7;
  od.w.script.line("anything\r").line("D\r");
  run(od, show_splash);
  EXPECT_EQ(od.take_sent(),
            clear(7) + line(2, true, "") + line(2, false, 2, 31, "Vormica") + line(6, true, "") +
                line(6, false, 4, 31, "A profile exchange door") + line(7, true, "") +
                line(7, false, 5, 35, "for Linux boards") +
                line(3, true, 10, 20, "Share your profile, read others'") + press_enter() +
                reply("anything", 6));
  EXPECT_EQ(od.w.script.steps.size(), 1u);  // the splash does not go on into the menu itself
}

TEST(Menu, DEndsTheDoorAndLeavesAnEmptyProfileFile) {
  for (const char* d : {"D", "d"}) {
    ReadyDoor od;
    od.d->term.look.fg = 7;
    od.w.script.line(std::string(d) + "\r").line("A\r");
    run(od, main_menu);
    EXPECT_EQ(od.take_sent(), menu(7) + reply(d, 7));
    EXPECT_EQ(od.w.script.steps.size(), 1u);  // ended at D, not by the caller hanging up
    ASSERT_NE(od.w.files.find("SMITH.DAT"), nullptr);
    EXPECT_EQ(*od.w.files.find("SMITH.DAT"), "");
  }
}

TEST(Menu, AnythingButAChoiceGetsTheTryLine) {
  for (const char* typed : {"", "x", "A ", " a", "ab", "E", "dd"}) {
    SCOPED_TRACE(typed);
    ReadyDoor od;
    od.d->term.look.fg = 7;
    od.w.script.line(std::string(typed) + "\r").line("D\r");
    run(od, main_menu);
    EXPECT_EQ(od.take_sent(), menu(7) + reply(typed, 7) + line(7, false, 20, 30, "Try A, B or C!") +
                                  menu(7) + reply("D", 7));
    EXPECT_EQ(od.w.clock.elapsed_ms, 1500);  // the try line stays readable, then the menu
  }
}

// A saved block as the questionnaire writes it.
std::string block(const std::string& first, const std::string& last, const std::string& sex = "Male") {
  return "Data Profile for " + first + " " + last + "\r\n\r\r\nSex = " + sex +
         " with an Age group of 45+ years\r\nI am Dominant and these are my interests ...\r\n"
         "\r\r\nB1\r\nB2\r\nB3\r\nB4\r\nB5\r\n\r\r\nI will answer mail.\r\nM2\r\nM3\r\nM4\r\n \r\n";
}

std::string lf_only(std::string s) {
  for (size_t at; (at = s.find("\r\n")) != std::string::npos;) s.erase(at, 1);
  return s;
}

std::string confirm_then(const std::string& answer) {
  return stay(7, true, 20, 27, "Delete your profile? (Y/N)") + reply(answer, 7);
}

std::string deleted_message(const std::string& text) {
  return line(7, false, 20, 27, std::string(27, ' ')) + line(3, true, 20, 27, text);
}

// Callers with one last name share a profile file: C takes only the caller's own blocks.
TEST(Menu, DeletionTakesOnlyTheCallersOwnBlocks) {
  const std::string john = block("John", "Smith"), john2 = block("John", "Smith", "Female");
  const std::string mary = block("Mary", "Smith"), bob = block("Bob", "Smith");
  const std::string torn = john.substr(0, john.size() / 2);  // no whole block: kept
  struct Case {
    const char* name;
    std::string before, after;  // after: empty when the file went (the menu makes it again)
    bool removed;
  };
  const Case cases[] = {
      {"three callers, the caller's two blocks among them", mary + john + bob + john2,
       mary + bob, true},
      {"only the caller's blocks: the file goes", john + john2, "", true},
      {"no block of the caller's", mary + bob, mary + bob, false},
      {"an empty file", "", "", false},
      {"a torn last block of the caller's is kept", mary + john + torn, mary + torn, true},
      {"another caller's block cut short before the caller's", mary.substr(0, mary.find("B1")) + john,
       mary.substr(0, mary.find("B1")), true},
      {"a line without its end runs into the caller's header: kept", mary.substr(0, 60) + john,
       mary.substr(0, 60) + john, false},
      {"the name must be the one saved", block("john", "smith") + block("John", "Smithson"),
       block("john", "smith") + block("John", "Smithson"), false},
      {"text with LF-only line ends just before the caller's block", "note one\nnote two\n" + john,
       "note one\nnote two\n", true},
      {"two of the caller's blocks, each after LF-only text", mary + "x\n" + john + "y\r\nz\n" + john2 + bob,
       mary + "x\n" + "y\r\nz\n" + bob, true},
      {"a block of the caller's written with LF alone is no saved block: kept", lf_only(john) + mary,
       lf_only(john) + mary, false},
      {"a lone CR ends no line: the header runs on after it", "note\r" + john, "note\r" + john, false},
  };
  for (const Case& c : cases) {
    for (const char* yes : {"Y", "y"}) {
      SCOPED_TRACE(std::string(c.name) + " / " + yes);
      ReadyDoor od;
      od.d->term.look.fg = 7;
      od.w.files.put("smith.dat", c.before);
      od.w.files.put("JONES.DAT", john);
      od.w.script.line("C\r").line(std::string(yes) + "\r").line("D\r");
      run(od, main_menu);
      EXPECT_EQ(od.take_sent(),
                menu(7) + reply("C", 7) + confirm_then(yes) +
                    deleted_message(c.removed ? "Your Data has been Deleted"
                                              : "You have no profile to delete.") +
                    menu(3) + reply("D", 7));
      ASSERT_NE(od.w.files.find("SMITH.DAT"), nullptr);  // made again by the menu when removed
      EXPECT_EQ(*od.w.files.find("SMITH.DAT"), c.after);
      EXPECT_EQ(od.w.files.rewrites, c.removed ? 1 : 0);
      EXPECT_EQ(*od.w.files.find("JONES.DAT"), john);
      EXPECT_EQ(od.w.clock.elapsed_ms, 1500);
    }
  }
}

// A caller with an accented name (Müller, \x81 in CP437) finds the file and the blocks saved
// when only ASCII letters were capitalised as letters: MüLler (typed Müller) and MÜLler
// (typed MÜLLER). Forms capitalisation never wrote are another's, kept.
TEST(Menu, DeletionFindsBlocksSavedUnderTheOldCapitalisation) {
  const std::string today = block("Hans", "M\x81ller"), typed = block("Hans", "M\x81Ller");
  const std::string capitals = block("Hans", "M\x9ALler"), other = block("Eva", "M\x81Ller");
  const std::string never = block("hans", "m\x81ller") + block("Hans", "M\x9Aller");
  ReadyDoor od;
  od.d->caller.first_name = "Hans";
  od.d->caller.last_name = "M\x81ller";
  od.w.files.put("M\x9ALLER.DAT", other + typed + today + never + capitals);
  od.w.script.line("C\r").line("Y\r").line("D\r");
  run(od, main_menu);
  ASSERT_EQ(od.w.files.files.size(), 1u);
  EXPECT_EQ(od.w.files.files.begin()->first, "M\x9ALLER.DAT");
  EXPECT_EQ(od.w.files.files.begin()->second, other + never);
}

TEST(Menu, DeletionAnsweredOtherThanYesGoesBackToTheMenu) {
  for (const char* answer : {"N", "n", "", "yes", "Y "}) {
    SCOPED_TRACE(answer);
    ReadyDoor od;
    od.d->term.look.fg = 7;
    od.w.files.put("SMITH.DAT", block("John", "Smith"));
    od.w.script.line("C\r").line(std::string(answer) + "\r").line("D\r");
    run(od, main_menu);
    EXPECT_EQ(od.take_sent(), menu(7) + reply("C", 7) + confirm_then(answer) + menu(7) + reply("D", 7));
    EXPECT_EQ(*od.w.files.find("SMITH.DAT"), block("John", "Smith"));
    EXPECT_EQ(od.w.clock.elapsed_ms, 0);
  }
}

// C leaves the file empty when it took its last block; the viewer then says there is none.
TEST(Menu, DeleteThenViewOwnNameSaysTheProfileIsNotThere) {
  ReadyDoor od;
  od.d->term.look.fg = 7;
  od.w.files.put("SMITH.DAT", block("John", "Smith"));
  od.w.script.line("C\r").line("Y\r").line("B\r").line("smith\r").line("\r").line("q\r").line(
      "D\r");
  run(od, main_menu);
  EXPECT_EQ(od.take_sent(),
            menu(7) + reply("C", 7) + confirm_then("Y") +
                deleted_message("Your Data has been Deleted") + menu(3) + reply("B", 7) +
                viewer_prompt(7) + reply("smith", 7) +
                line(1, true, 15, 10, " Sorry....smith's Profile isn't available, please try another") +
                press_enter() + reply("", 6) + viewer_prompt(6) + reply("q", 7) + menu(7) +
                reply("D", 7));
  EXPECT_EQ(*od.w.files.find("SMITH.DAT"), "");
}

TEST(Menu, LastNameTheFileSystemRefusesGoesToTheErrorTrap) {
  ReadyDoor od;
  od.d->caller.last_name = "a/b";
  od.w.script.line("D\r");
  try {
    main_menu(*od.d);
    FAIL() << "the menu returned";
  } catch (const Failure& f) {
    EXPECT_EQ(f.code, kBadFileName);
  } catch (const DoorEnd&) {
    FAIL() << "the menu went on past a refused profile file";
  }
  EXPECT_TRUE(od.w.files.files.empty());
}

}  // namespace
}  // namespace vormica::testing
