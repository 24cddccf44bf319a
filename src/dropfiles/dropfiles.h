// The drop-file readers: each fills the caller and line fields of the session record from
// the file at drop_file_path, setting its read step first.
#pragma once

#include <string>
#include <vector>

#include "session/session.h"

namespace vormica {

void read_pcboard_sys(Door& d);  // read step 1002
void read_rbbs_record(Door& d);  // read step 1005
void read_callinfo(Door& d);     // read step 1003
void read_dorinfo(Door& d);      // read step 1004
void read_door_sys(Door& d);     // read step 1006
void read_door32_sys(Door& d);   // read step 1007

}  // namespace vormica
