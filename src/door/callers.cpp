#include "door/callers.h"

#include <functional>
#include <memory>

#include "base/failure.h"
#include "base/text.h"

namespace vormica {

namespace {

// Calls `each` for every line of the file read from `in`.
void for_each_line(InFile& in, const std::function<void(const std::string&)>& each) {
  LineReader lines(in);
  std::string line;
  while (lines.next(line)) each(line);
}

using Keep = std::function<void(std::string_view)>;

// Rewrites the callers file keeping every line, each passed through `change` (which may
// drop it by returning false or change the entry it holds); `add` goes at the end when
// given. False when nothing changed.
bool change_file(FileSystem& files, bool create,
                 const std::function<bool(std::string&, bool& changed)>& change,
                 const std::function<std::string(bool& changed)>& add = {}) {
  auto filter = [&](InFile& old, const Keep& keep) {
    bool changed = false;
    for_each_line(old, [&](const std::string& l) {
      std::string line = l;
      if (change(line, changed)) keep(line + "\n");
    });
    if (add) {
      std::string extra = add(changed);
      if (!extra.empty()) keep(extra);
    }
    return changed;
  };
  if (create) return files.rewrite_private(kCallersFile, filter);
  try {
    return files.rewrite(kCallersFile, filter);
  } catch (const Failure& f) {
    if (f.code != kFileNotFound) throw;
    return false;
  }
}

}  // namespace

bool same_caller(std::string_view a, std::string_view b) { return caller_key(a) == caller_key(b); }

std::string caller_line(const CallerEntry& e) {
  return e.name + "\t" + e.hash + "\t" + e.last_call + "\n";
}

std::optional<CallerEntry> parse_caller_line(std::string_view line) {
  size_t a = line.find('\t');
  if (a == std::string_view::npos || a == 0) return std::nullopt;
  size_t b = line.find('\t', a + 1);
  if (b == std::string_view::npos || b == a + 1) return std::nullopt;
  CallerEntry e;
  e.name = line.substr(0, a);
  e.hash = line.substr(a + 1, b - a - 1);
  e.last_call = line.substr(b + 1);
  return e;
}

std::vector<CallerEntry> read_callers(FileSystem& files) {
  std::vector<CallerEntry> out;
  std::unique_ptr<InFile> in;
  try {
    in = files.open_read(kCallersFile);
  } catch (const Failure& f) {
    if (f.code == kFileNotFound) return out;
    throw;
  }
  for_each_line(*in, [&](const std::string& line) {
    if (auto e = parse_caller_line(line)) out.push_back(std::move(*e));
  });
  return out;
}

std::optional<CallerEntry> find_caller(FileSystem& files, std::string_view name) {
  for (CallerEntry& e : read_callers(files))
    if (same_caller(e.name, name)) return std::move(e);
  return std::nullopt;
}

bool add_caller(FileSystem& files, const CallerEntry& e) {
  bool taken = false;
  change_file(
      files, true,
      [&](std::string& line, bool&) {
        auto old = parse_caller_line(line);
        if (old && same_caller(old->name, e.name)) taken = true;
        return true;
      },
      [&](bool& changed) {
        if (taken) return std::string();
        changed = true;
        return caller_line(e);
      });
  return !taken;
}

void note_call(FileSystem& files, std::string_view name, const std::string& date) {
  change_file(files, false, [&](std::string& line, bool& changed) {
    auto e = parse_caller_line(line);
    if (e && same_caller(e->name, name) && e->last_call != date) {
      e->last_call = date;
      line = caller_line(*e);
      line.pop_back();
      changed = true;
    }
    return true;
  });
}

bool remove_caller(FileSystem& files, std::string_view name) {
  return change_file(files, false, [&](std::string& line, bool& changed) {
    auto e = parse_caller_line(line);
    if (e && same_caller(e->name, name)) {
      changed = true;
      return false;
    }
    return true;
  });
}

}  // namespace vormica
