// The drop-file readers. Each reads the file at `path` and returns what it says of the caller
// and their line; the runner sets the read step first and stores the result.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "record/record.h"

namespace vormica {

using DropFileReader = DropFile (*)(FileSystem& files, const std::string& path,
                                    const CommandLine& cmd);

DropFile read_pcboard_sys(FileSystem& files, const std::string& path, const CommandLine& cmd);
DropFile read_rbbs_record(FileSystem& files, const std::string& path, const CommandLine& cmd);
DropFile read_callinfo(FileSystem& files, const std::string& path, const CommandLine& cmd);
DropFile read_dorinfo(FileSystem& files, const std::string& path, const CommandLine& cmd);
DropFile read_door_sys(FileSystem& files, const std::string& path, const CommandLine& cmd);
DropFile read_door32_sys(FileSystem& files, const std::string& path, const CommandLine& cmd);
DropFile read_bbsdev_drp(FileSystem& files, const std::string& path, const CommandLine& cmd);

enum class Reader { kPcboardSys, kCallinfo, kDorinfo, kRbbs, kDoorSys, kDoor32Sys, kBbsdevDrp };
// Chooses the drop-file reader from the drop file's name.
Reader choose_reader(const std::string& drop_file_path);

// A reader, the read step a failure while it reads is reported under, the start of the
// message that reports it (the drop file's path follows), and its name with why the drop
// file's name chose it, as `vormica check` says.
struct ReaderEntry {
  Reader reader;
  ReadStep read_step;
  const char* message;
  const char* name;
  const char* chosen_as;
  DropFileReader read;
};
const ReaderEntry& reader_entry(Reader r);
// The reader a read step reads the drop file with; none for the steps that read no drop file.
const ReaderEntry* reader_of_step(ReadStep step);

// The number a drop-file field starts with, as the session record keeps numbers.
float number_in(std::string_view text);

// Helpers of the text drop files' readers. read_drop_lines: the first `wanted` lines (NULs
// read as blanks), and up to `optional` more where the file has them; a file ending before
// line `wanted` is kInputPastEnd. minutes_in: a count of whole minutes, none when the text
// holds no number from 0 up. color_word: ANSI, AVT, AVATAR or RIP at the start, in any
// letter case. handle_in: a descriptor number, -1 when the text is none.
std::vector<std::string> read_drop_lines(FileSystem& files, const std::string& path, size_t wanted,
                                         size_t optional = 0);
std::optional<float> minutes_in(const std::string& t);
bool color_word(const std::string& t);
int handle_in(const std::string& t);

}  // namespace vormica
