// The four classic drop-file readers. Binary files (PCBOARD.SYS, the RBBS message file) are read as
// 128-byte records; text files (CALLINFO.BBS, DORINFOx.DEF) as a fixed count of lines.
#include "dropfiles/dropfiles.h"

#include <cmath>
#include <cstdint>
#include <memory>
#include <string_view>

#include "base/failure.h"
#include "base/numbers.h"
#include "platform/files.h"

namespace vormica {

namespace {

constexpr size_t kRecordSize = 128;

// Record r (1-based) of the file as 128 characters. Bytes past the end of the file read as
// blanks, and so do NULs: boards pad fixed-width fields with NUL as often as with blanks.
std::string read_record(InFile& f, uint64_t r) {
  std::string rec(kRecordSize, ' ');
  f.read_at((r - 1) * kRecordSize, rec.data(), kRecordSize);  // short past the end
  for (char& c : rec)
    if (c == '\0') c = ' ';
  return rec;
}

// Characters pos .. pos + width - 1 of a record, counting the first as 1.
std::string field(const std::string& rec, size_t pos, size_t width) {
  return rec.substr(pos - 1, width);
}

// The RBBS record number: node_number taken as a whole number, at least 2. Past 2^40 the
// record lies beyond any real file, so the clamp only keeps the offset arithmetic defined.
uint64_t record_number(float node_number) {
  double r = std::nearbyint(static_cast<double>(node_number));
  if (!(r >= 2)) return 2;  // also catches NaN
  if (r > 1099511627776.0) return 1099511627776ULL;
  return static_cast<uint64_t>(r);
}

// Reads lines of a text drop file; a file ending before a wanted line is kInputPastEnd. NULs
// read as blanks, as in the binary files.
class TextDropFile {
 public:
  explicit TextDropFile(std::unique_ptr<InFile> f) : f_(std::move(f)), lines_(*f_) {}
  std::string next() {
    std::string line;
    if (!lines_.next(line)) throw Failure(kInputPastEnd);
    for (char& c : line)
      if (c == '\0') c = ' ';
    return line;
  }
  void skip(int n) {
    for (int i = 0; i < n; ++i) next();
  }

 private:
  std::unique_ptr<InFile> f_;
  LineReader lines_;
};

}  // namespace

float number_in(std::string_view text) { return static_cast<float>(text_to_number(text)); }

DropFile read_pcboard_sys(FileSystem& files, const std::string& path, const CommandLine& cmd) {
  DropFile s;
  auto f = files.open_read(path);
  std::string rec = read_record(*f, 1);
  if (cmd.pcboard14_layout) {
    s.graphics_mode = ColorMode::kPlain;
    s.baud_rate = field(rec, 19, 5);
    if (rec[12 - 1] == 'Y') s.graphics_mode = ColorMode::kAnsi;
    s.eight_bit = -1;
    s.snoop = number_in(field(rec, 1, 2));
    s.caller_name = field(rec, 85, 25);
  } else {
    s.baud_rate = field(rec, 11, 4);
    s.graphics_mode = number_in(field(rec, 57, 2)) != 0 ? ColorMode::kAnsi : ColorMode::kPlain;
    s.eight_bit = -1;
    s.snoop = number_in(field(rec, 1, 2));
    s.caller_name = field(rec, 15, 27);
  }
  return s;
}

DropFile read_rbbs_record(FileSystem& files, const std::string& path, const CommandLine& cmd) {
  DropFile s;
  auto f = files.open_read(path);
  std::string rec = read_record(*f, record_number(cmd.node_number));
  s.baud_rate = field(rec, 60, 4);
  s.graphics_mode = number_in(field(rec, 53, 2)) == 2 ? ColorMode::kAnsi : ColorMode::kPlain;
  s.eight_bit = number_in(field(rec, 42, 2));
  s.snoop = number_in(field(rec, 58, 2));
  s.caller_name = field(rec, 1, 31);
  return s;
}

DropFile read_callinfo(FileSystem& files, const std::string& path, const CommandLine&) {
  DropFile s;
  TextDropFile t(files.open_read(path));
  std::string name = t.next();
  if (name == "Sysop") name = "SYSOP";
  s.caller_name = name + "   ";
  t.skip(4);  // lines 2-5
  s.graphics_mode = t.next().starts_with("COL") ? ColorMode::kAnsi : ColorMode::kPlain;  // line 6
  t.skip(20);                        // lines 7-26
  std::string data_bits = t.next();  // line 27
  s.eight_bit = -1;
  if (number_in(data_bits) == 7) {
    s.graphics_mode = ColorMode::kPlain;
    s.eight_bit = 0;
  }
  std::string local_marker = t.next();  // line 28
  t.skip(2);                            // lines 29-30
  s.baud_rate = t.next();               // line 31
  if (local_marker.starts_with("LOC")) s.baud_rate = local_marker;
  s.snoop = -1;
  return s;
}

DropFile read_dorinfo(FileSystem& files, const std::string& path, const CommandLine& cmd) {
  DropFile s;
  TextDropFile t(files.open_read(path));
  t.skip(3);                    // lines 1-3
  std::string port = t.next();  // line 4
  s.baud_rate = t.next();       // line 5
  if (port == "COM0" || port.empty()) s.baud_rate = "0";
  t.skip(1);                             // line 6
  std::string first = t.next();          // line 7
  std::string last = t.next();           // line 8
  t.skip(1);                             // line 9
  float graphics = number_in(t.next());  // line 10
  t.skip(2);                             // lines 11-12
  s.caller_name = first + " " + last;
  s.snoop = -1;
  s.graphics_mode = ColorMode::kPlain;
  if (graphics == 2) s.graphics_mode = ColorMode::kAnsi;
  if (graphics == 1 && !cmd.node_given) s.graphics_mode = ColorMode::kAnsi;
  s.eight_bit = -1;
  if (s.baud_rate.find('E') != std::string::npos) s.eight_bit = 0;
  s.baud_rate = number_to_text(text_to_number(s.baud_rate));
  return s;
}

}  // namespace vormica
