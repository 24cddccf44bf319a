// Runs a drop-file reader the way the runner does: under its read step, storing what it read.
#pragma once

#include "dropfiles/dropfiles.h"

namespace vormica::testing {

inline void read_as(Door& d, Reader r) {
  const ReaderEntry& e = reader_entry(r);
  d.read_step = e.read_step;
  store_drop_file(d, e.read(*d.p.files, d.config.drop_file_path, d.cmd));
}

}  // namespace vormica::testing
