// The messages between a running door and a sysop's monitor (or `vormica who`), over the
// door's Unix socket. Each frame is a 4-byte big-endian length of what follows (1 to
// kMaxFrame), a type byte and a body whose every field is bounded; a frame that breaks any
// rule is malformed and ends that connection. The monitor's first frame is a Hello carrying
// the protocol's version.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/screen.h"
#include "platform/console.h"

namespace vormica::monitor {

inline constexpr uint8_t kVersion = 1;
// Type byte and body together; a full screen is about 4 KB.
inline constexpr size_t kMaxFrame = 16384;
// Texts in frames (a caller's name, a time, a farewell) are at most this long.
inline constexpr size_t kMaxText = 80;

enum class Type : uint8_t {
  kHello = 1,    // monitor -> door: "VMON", version, purpose
  kWelcome = 2,  // door -> monitor: version, node, role
  kScreen = 3,   // door -> monitor: the cursor and runs of cells that changed
  kKey = 4,      // monitor -> door: one key of the sysop's
  kInfo = 5,     // door -> `who`: the node's facts
  kRole = 6,     // door -> monitor: the monitor's role changed
  kBye = 7,      // door -> monitor: the door ends, with the text to show
};

struct Frame {
  Type type{};
  std::string body;
};

// Splits a byte stream into frames. Keeps at most one incomplete frame.
class FrameReader {
 public:
  enum Result { kNeedMore, kFrame, kMalformed };
  void feed(const char* data, size_t n) { buf_.append(data, n); }
  // The next whole frame, kNeedMore when it has not all arrived, kMalformed when the stream
  // broke a rule (then the reader stays malformed).
  Result next(Frame& out);
  size_t buffered() const { return buf_.size() - pos_; }

 private:
  std::string buf_;
  size_t pos_ = 0;
  bool bad_ = false;
};

std::string encode(Type type, std::string_view body);

enum class Purpose : uint8_t { kMonitor = 1, kQuery = 2 };
enum class Role : uint8_t { kTyping = 1, kWatching = 2 };
enum class Activity : uint8_t { kStarting = 0, kMenu, kQuestionnaire, kViewer, kChat };
const char* activity_name(Activity a);

struct Hello {
  uint8_t version = kVersion;
  Purpose purpose = Purpose::kMonitor;
};
std::string encode_hello(const Hello& h);
bool decode_hello(const Frame& f, Hello& out);

struct Welcome {
  uint8_t version = kVersion;
  uint16_t node = 0;
  Role role = Role::kTyping;
};
std::string encode_welcome(const Welcome& w);
bool decode_welcome(const Frame& f, Welcome& out);

std::string encode_role(Role r);
bool decode_role(const Frame& f, Role& out);

// A key as the console delivers it. Key::kNone is not sent.
std::string encode_key(const Key& k);
bool decode_key(const Frame& f, Key& out);

struct Info {
  uint16_t node = 0;
  int32_t minutes_left = 0, idle_seconds = 0;
  Activity activity = Activity::kStarting;
  uint8_t monitors = 0;
  std::string caller, logon_time;  // each at most kMaxText bytes
  // Where the caller's connection comes from (empty: not known); at most kMaxText bytes. Last
  // in the frame, and may be missing from a door that sends none.
  std::string address;
};
std::string encode_info(const Info& i);
bool decode_info(const Frame& f, Info& out);

std::string encode_bye(std::string_view text);
bool decode_bye(const Frame& f, std::string& out);

// What a monitor was last sent of the screen: every cell and the cursor.
struct SentScreen {
  std::array<ScreenModel::Cell, ScreenModel::kRows * ScreenModel::kCols> cells{};
  int row = 0, col = 0;  // 0: nothing sent yet
  bool cursor_visible = true;
};

// A Screen frame of what `now` has that `sent` has not (the whole screen when nothing was
// sent yet), and records it in `sent`. Empty when nothing changed.
std::string encode_screen_changes(const ScreenModel& now, SentScreen& sent);
// Applies a Screen frame to `screen`; false (and `screen` untouched) when it is malformed.
bool apply_screen(const Frame& f, ScreenModel& screen);

}  // namespace vormica::monitor
