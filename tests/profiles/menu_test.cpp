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
    od.d->caller.graphics_mode = c.graphics_mode;
    od.d->caller.eight_bit = c.eight_bit;
    od.w.script.line(std::string(c.typed ? c.typed : "N") + "\r");
    run(od, offer_color);
    EXPECT_EQ(od.d->caller.graphics_mode, c.graphics_after);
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
  od.d->term.out_fg = 7;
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
    od.d->term.out_fg = 7;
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
    od.d->term.out_fg = 7;
    od.w.script.line(std::string(typed) + "\r").line("D\r");
    run(od, main_menu);
    EXPECT_EQ(od.take_sent(), menu(7) + reply(typed, 7) + line(7, false, 20, 30, "Try A, B or C!") +
                                  menu(7) + reply("D", 7));
    EXPECT_EQ(od.w.clock.elapsed_ms, 1500);  // the try line stays readable, then the menu
  }
}

TEST(Menu, DeletionEmptiesTheProfileWhateverItsLetterCase) {
  for (const char* c : {"C", "c"}) {
    ReadyDoor od;
    od.d->term.out_fg = 7;
    od.w.files.put("smith.dat", "Data Profile for John Smith\r\n \r\n");
    od.w.files.put("JONES.DAT", "kept");
    od.w.script.line(std::string(c) + "\r").line("D\r");
    run(od, main_menu);
    EXPECT_EQ(od.take_sent(), menu(7) + reply(c, 7) +
                                  line(3, true, 20, 27, "Your Data has been Deleted") + menu(3) +
                                  reply("D", 7));
    ASSERT_NE(od.w.files.find("SMITH.DAT"), nullptr);
    EXPECT_EQ(*od.w.files.find("SMITH.DAT"), "");  // made again, empty, by the next pass
    EXPECT_EQ(*od.w.files.find("JONES.DAT"), "kept");
  }
}

TEST(Menu, DeleteThenViewOwnNameShowsAnEmptyListing) {
  ReadyDoor od;
  od.d->term.out_fg = 7;
  od.w.files.put("SMITH.DAT", "Data Profile for John Smith\r\n \r\n");
  od.w.script.line("C\r").line("B\r").line("smith\r").line("\r").line("D\r");
  run(od, main_menu);
  EXPECT_EQ(od.take_sent(),
            menu(7) + reply("C", 7) + line(3, true, 20, 27, "Your Data has been Deleted") +
                menu(3) + reply("B", 7) + viewer_prompt(7) + reply("smith", 7) + press_enter() +
                reply("", 6) + menu(6) + reply("D", 7));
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
