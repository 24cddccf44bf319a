// The choice of drop-file reader by the drop file's name.
#include <string>

#include "base/text.h"
#include "dropfiles/dropfiles.h"

namespace vormica {

namespace {

bool ends_with(const std::string& s, const char* tail) {
  std::string t = tail;
  return s.size() >= t.size() && s.compare(s.size() - t.size(), t.size(), t) == 0;
}

std::string last_component(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

Reader choose_reader(const std::string& p) {
  std::string name = last_component(p);
  if (equal_ignoring_case(name, "DOOR32.SYS")) return Reader::kDoor32Sys;
  if (equal_ignoring_case(name, "DOOR.SYS")) return Reader::kDoorSys;
  if (equal_ignoring_case(name, "BBSDEV.DRP")) return Reader::kBbsdevDrp;
  if (ends_with(p, "SYS") || ends_with(p, "sys")) return Reader::kPcboardSys;
  if (ends_with(p, "BBS") || ends_with(p, "bbs")) return Reader::kCallinfo;
  if (ends_with(p, "DEF") || ends_with(p, "def")) return Reader::kDorinfo;
  return Reader::kRbbs;
}

const ReaderEntry& reader_entry(Reader r) {
  static constexpr ReaderEntry kReaders[] = {
      {ReadStep::kPcboardSys, read_pcboard_sys}, {ReadStep::kCallinfo, read_callinfo},
      {ReadStep::kDorinfo, read_dorinfo},        {ReadStep::kRbbs, read_rbbs_record},
      {ReadStep::kDoorSys, read_door_sys},       {ReadStep::kDoor32Sys, read_door32_sys},
      {ReadStep::kBbsdevDrp, read_bbsdev_drp},
  };
  return kReaders[static_cast<int>(r)];
}

}  // namespace vormica
