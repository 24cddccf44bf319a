// The monitor protocol's frames: building them and checking every field of what arrives.
#include "monitor/protocol.h"

namespace vormica::monitor {

namespace {

constexpr std::string_view kMagic = "VMON";

void put16(std::string& s, unsigned v) {
  s += static_cast<char>((v >> 8) & 0xff);
  s += static_cast<char>(v & 0xff);
}

void put32(std::string& s, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) s += static_cast<char>((v >> shift) & 0xff);
}

void put_text(std::string& s, std::string_view t) {
  if (t.size() > kMaxText) t = t.substr(0, kMaxText);
  s += static_cast<char>(t.size());
  s += t;
}

// Reads fields from a body, failing (and staying failed) on any overrun.
class Cursor {
 public:
  explicit Cursor(std::string_view b) : b_(b) {}
  bool ok() const { return ok_; }
  bool at_end() const { return ok_ && pos_ == b_.size(); }
  uint8_t u8() {
    if (!ok_ || pos_ + 1 > b_.size()) return fail();
    return static_cast<uint8_t>(b_[pos_++]);
  }
  uint16_t u16() {
    uint16_t hi = u8();
    return static_cast<uint16_t>((hi << 8) | u8());
  }
  uint32_t u32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | u8();
    return v;
  }
  std::string_view bytes(size_t n) {
    if (!ok_ || n > b_.size() - pos_) {
      fail();
      return {};
    }
    std::string_view v = b_.substr(pos_, n);
    pos_ += n;
    return v;
  }
  bool text(std::string& out) {
    size_t n = u8();
    if (n > kMaxText) fail();
    std::string_view v = bytes(n);
    if (!ok_) return false;
    out.assign(v);
    return true;
  }

 private:
  uint8_t fail() {
    ok_ = false;
    return 0;
  }
  std::string_view b_;
  size_t pos_ = 0;
  bool ok_ = true;
};

uint8_t attr_of(const ScreenModel::Cell& c) {
  return static_cast<uint8_t>((c.fg & 15) | ((c.bg & 7) << 4) | (c.blink ? 0x80 : 0));
}

ScreenModel::Cell cell_of(uint8_t ch, uint8_t attr) {
  ScreenModel::Cell c;
  c.ch = ch;
  c.fg = attr & 15;
  c.bg = (attr >> 4) & 7;
  c.blink = (attr & 0x80) != 0;
  return c;
}

}  // namespace

FrameReader::Result FrameReader::next(Frame& out) {
  if (bad_) return kMalformed;
  size_t have = buf_.size() - pos_;
  if (have < 4) return kNeedMore;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(buf_.data() + pos_);
  uint32_t len = (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
  if (len < 1 || len > kMaxFrame) {
    bad_ = true;
    buf_.clear();
    pos_ = 0;
    return kMalformed;
  }
  if (have < 4 + len) return kNeedMore;
  out.type = static_cast<Type>(p[4]);
  out.body.assign(buf_, pos_ + 5, len - 1);
  pos_ += 4 + len;
  // What was taken is dropped once it is most of the buffer, so the buffer stays small.
  if (pos_ == buf_.size()) {
    buf_.clear();
    pos_ = 0;
  } else if (pos_ > 4096) {
    buf_.erase(0, pos_);
    pos_ = 0;
  }
  return kFrame;
}

std::string encode(Type type, std::string_view body) {
  std::string s;
  put32(s, static_cast<uint32_t>(body.size() + 1));
  s += static_cast<char>(type);
  s += body;
  return s;
}

const char* activity_name(Activity a) {
  switch (a) {
    case Activity::kStarting: return "starting";
    case Activity::kMenu: return "menu";
    case Activity::kQuestionnaire: return "questionnaire";
    case Activity::kViewer: return "viewer";
    case Activity::kChat: return "chat";
  }
  return "?";
}

std::string encode_hello(const Hello& h) {
  std::string b(kMagic);
  b += static_cast<char>(h.version);
  b += static_cast<char>(h.purpose);
  return encode(Type::kHello, b);
}

bool decode_hello(const Frame& f, Hello& out) {
  if (f.type != Type::kHello) return false;
  Cursor c(f.body);
  if (c.bytes(kMagic.size()) != kMagic) return false;
  uint8_t version = c.u8(), purpose = c.u8();
  // A newer monitor may add fields after these; the version tells the door what it speaks.
  if (!c.ok() || version < 1) return false;
  if (purpose != 1 && purpose != 2) return false;
  out.version = version;
  out.purpose = static_cast<Purpose>(purpose);
  return true;
}

std::string encode_welcome(const Welcome& w) {
  std::string b;
  b += static_cast<char>(w.version);
  put16(b, w.node);
  b += static_cast<char>(w.role);
  return encode(Type::kWelcome, b);
}

bool decode_welcome(const Frame& f, Welcome& out) {
  if (f.type != Type::kWelcome) return false;
  Cursor c(f.body);
  uint8_t version = c.u8();
  uint16_t node = c.u16();
  uint8_t role = c.u8();
  if (!c.at_end() || version < 1 || (role != 1 && role != 2)) return false;
  out = {version, node, static_cast<Role>(role)};
  return true;
}

std::string encode_role(Role r) {
  return encode(Type::kRole, std::string(1, static_cast<char>(r)));
}

bool decode_role(const Frame& f, Role& out) {
  if (f.type != Type::kRole) return false;
  Cursor c(f.body);
  uint8_t role = c.u8();
  if (!c.at_end() || (role != 1 && role != 2)) return false;
  out = static_cast<Role>(role);
  return true;
}

std::string encode_key(const Key& k) {
  std::string b;
  b += static_cast<char>(k.kind);
  b += static_cast<char>(k.code);
  return encode(Type::kKey, b);
}

bool decode_key(const Frame& f, Key& out) {
  if (f.type != Type::kKey) return false;
  Cursor c(f.body);
  uint8_t kind = c.u8(), code = c.u8();
  if (!c.at_end() || kind < Key::kByte || kind > Key::kF7) return false;
  // Function keys carry no code.
  if (kind >= Key::kF8 && code != 0) return false;
  out.kind = static_cast<Key::Kind>(kind);
  out.code = code;
  return true;
}

std::string encode_info(const Info& i) {
  std::string b;
  put16(b, i.node);
  put32(b, static_cast<uint32_t>(i.minutes_left));
  put32(b, static_cast<uint32_t>(i.idle_seconds));
  b += static_cast<char>(i.activity);
  b += static_cast<char>(i.monitors);
  put_text(b, i.caller);
  put_text(b, i.logon_time);
  put_text(b, i.address);
  return encode(Type::kInfo, b);
}

bool decode_info(const Frame& f, Info& out) {
  if (f.type != Type::kInfo) return false;
  Cursor c(f.body);
  Info i;
  i.node = c.u16();
  i.minutes_left = static_cast<int32_t>(c.u32());
  i.idle_seconds = static_cast<int32_t>(c.u32());
  uint8_t activity = c.u8();
  i.monitors = c.u8();
  if (!c.text(i.caller) || !c.text(i.logon_time)) return false;
  if (!c.at_end() && (!c.text(i.address) || !c.at_end())) return false;
  if (activity > static_cast<uint8_t>(Activity::kChat)) return false;
  i.activity = static_cast<Activity>(activity);
  out = std::move(i);
  return true;
}

std::string encode_bye(std::string_view text) {
  std::string b;
  put_text(b, text);
  return encode(Type::kBye, b);
}

bool decode_bye(const Frame& f, std::string& out) {
  if (f.type != Type::kBye) return false;
  Cursor c(f.body);
  std::string t;
  if (!c.text(t) || !c.at_end()) return false;
  out = std::move(t);
  return true;
}

// Body: cursor row, column, visible; then runs of row, column, count and count cells of two
// bytes each (the glyph and its colors: foreground in bits 0-3, background in 4-6, blink 7).
std::string encode_screen_changes(const ScreenModel& now, SentScreen& sent) {
  constexpr int kCols = ScreenModel::kCols;
  bool first = sent.row == 0;
  std::string runs;
  for (int r = 1; r <= ScreenModel::kRows; ++r) {
    int c = 1;
    while (c <= kCols) {
      auto differs = [&](int col) {
        return first || now.cell(r, col) != sent.cells[(r - 1) * kCols + (col - 1)];
      };
      if (!differs(c)) {
        ++c;
        continue;
      }
      // A run goes on over gaps of one unchanged cell: cheaper than a new run's header.
      int end = c;
      while (end < kCols && (differs(end + 1) || (end + 2 <= kCols && differs(end + 2)))) ++end;
      runs += static_cast<char>(r);
      runs += static_cast<char>(c);
      runs += static_cast<char>(end - c + 1);
      for (int col = c; col <= end; ++col) {
        const ScreenModel::Cell& cell = now.cell(r, col);
        runs += static_cast<char>(cell.ch);
        runs += static_cast<char>(attr_of(cell));
        sent.cells[(r - 1) * kCols + (col - 1)] = cell;
      }
      c = end + 1;
    }
  }
  bool cursor_same =
      sent.row == now.row() && sent.col == now.col() && sent.cursor_visible == now.cursor_visible();
  if (runs.empty() && cursor_same) return {};
  sent.row = now.row();
  sent.col = now.col();
  sent.cursor_visible = now.cursor_visible();
  std::string b;
  b += static_cast<char>(now.row());
  b += static_cast<char>(now.col());
  b += static_cast<char>(now.cursor_visible() ? 1 : 0);
  b += runs;
  return encode(Type::kScreen, b);
}

bool apply_screen(const Frame& f, ScreenModel& screen) {
  if (f.type != Type::kScreen) return false;
  Cursor c(f.body);
  int row = c.u8(), col = c.u8(), visible = c.u8();
  if (!c.ok() || row < 1 || row > ScreenModel::kRows || col < 1 || col > ScreenModel::kCols ||
      visible > 1)
    return false;
  // Checked whole before any of it is applied.
  struct Run {
    int row, col;
    std::string_view cells;
  };
  std::array<Run, ScreenModel::kRows * ScreenModel::kCols> runs;
  size_t n = 0;
  while (!c.at_end()) {
    int r = c.u8(), start = c.u8(), count = c.u8();
    std::string_view cells = c.bytes(static_cast<size_t>(count) * 2);
    if (!c.ok() || r < 1 || r > ScreenModel::kRows || start < 1 || count < 1 ||
        start + count - 1 > ScreenModel::kCols || n == runs.size())
      return false;
    runs[n++] = {r, start, cells};
  }
  for (size_t i = 0; i < n; ++i)
    for (int k = 0; k < static_cast<int>(runs[i].cells.size() / 2); ++k)
      screen.put_cell(runs[i].row, runs[i].col + k,
                      cell_of(static_cast<uint8_t>(runs[i].cells[2 * k]),
                              static_cast<uint8_t>(runs[i].cells[2 * k + 1])));
  screen.move(row, col);
  screen.set_cursor_visible(visible == 1);
  return true;
}

}  // namespace vormica::monitor
