// The choice of drop-file reader by the drop file's name.
#include <iterator>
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

namespace {

// In the order of Reader.
constexpr ReaderEntry kReaders[] = {
    {Reader::kPcboardSys, ReadStep::kPcboardSys, "ERROR WITH PCBoard.SYS FILE: ", "PCBOARD.SYS",
     "as the name ends in SYS and is neither DOOR.SYS nor DOOR32.SYS", read_pcboard_sys},
    {Reader::kCallinfo, ReadStep::kCallinfo, "ERROR WITH WILDCAT'S CALLINFO.BBS FILE ",
     "CALLINFO.BBS", "as the name ends in BBS", read_callinfo},
    {Reader::kDorinfo, ReadStep::kDorinfo, "ERRROR WITH DORINFOx.DEF FILE ", "DORINFOx.DEF",
     "as the name ends in DEF", read_dorinfo},
    {Reader::kRbbs, ReadStep::kRbbs, "ERRROR WITH RBBS's MESSAGE FILE ", "an RBBS message file",
     "as the name ends in none of SYS, BBS and DEF", read_rbbs_record},
    {Reader::kDoorSys, ReadStep::kDoorSys, "ERROR WITH DOOR.SYS FILE ", "DOOR.SYS",
     "as the file is named DOOR.SYS", read_door_sys},
    {Reader::kDoor32Sys, ReadStep::kDoor32Sys, "ERROR WITH DOOR32.SYS FILE ", "DOOR32.SYS",
     "as the file is named DOOR32.SYS", read_door32_sys},
    {Reader::kBbsdevDrp, ReadStep::kBbsdevDrp, "ERROR WITH BBSDEV.DRP FILE ", "BBSDEV.DRP",
     "as the file is named BBSDEV.DRP", read_bbsdev_drp},
};

constexpr bool in_reader_order() {
  for (int i = 0; i < static_cast<int>(std::size(kReaders)); ++i)
    if (kReaders[i].reader != static_cast<Reader>(i)) return false;
  return true;
}
static_assert(in_reader_order(), "kReaders is indexed by Reader");

}  // namespace

const ReaderEntry& reader_entry(Reader r) { return kReaders[static_cast<int>(r)]; }

const ReaderEntry* reader_of_step(ReadStep step) {
  for (const ReaderEntry& e : kReaders)
    if (e.read_step == step) return &e;
  return nullptr;
}

}  // namespace vormica
