// The sysop's console: a display that shows the local screen model, and the local keyboard.
#pragma once

#include <string_view>

namespace vormica {

class ScreenModel;

// One key from the local keyboard.
struct Key {
  // F7 comes last so that the older kinds keep their numbers in the monitor's frames.
  enum Kind { kNone, kByte, kExtended, kF8, kF9, kF10, kF7 } kind = kNone;
  unsigned char code = 0;     // the byte, or the PC scan code of an extended key
  bool from_monitor = false;  // typed at an attached monitor, not the door's own keyboard
  static Key none() { return {}; }
  static Key byte(unsigned char b) { return {kByte, b}; }
  static Key extended(unsigned char scan) { return {kExtended, scan}; }
};

class Display {
 public:
  virtual ~Display() = default;
  // Shows the model as it now stands.
  virtual void draw(const ScreenModel& screen) = 0;
  // True when there is no sysop terminal (the model alone).
  virtual bool headless() const = 0;
  // A message the sysop must be able to read after the door has ended (a start-up failure, a
  // logged failure): written to standard error when headless, kept for after the terminal is
  // given back otherwise.
  virtual void startup_message(std::string_view text) = 0;
};

class Keyboard {
 public:
  virtual ~Keyboard() = default;
  // Descriptor to wait on for keys, or -1 when there is no keyboard.
  virtual int wait_fd() const = 0;
  // One key without waiting; Key::none() when none waits.
  virtual Key read_key() = 0;
};

}  // namespace vormica
