#include "record/record.h"

#include <utility>

namespace vormica {

void store_drop_file(Door& d, DropFile f) {
  Caller& c = d.caller;
  c.caller_name = std::move(f.caller_name);
  c.baud_rate = std::move(f.baud_rate);
  c.graphics_mode = f.graphics_mode;
  c.eight_bit = f.eight_bit;
  c.board_minutes_left = f.board_minutes_left;
  c.comm_type = f.comm_type;
  c.line_handle = f.line_handle;
  c.user_key = std::move(f.user_key);
  c.screen_rows = f.rows;
  c.screen_cols = f.cols;
  c.screen_from = f.size_from;
  c.charset_word = std::move(f.charset_word);
  d.term.snoop = f.snoop;
  if (!f.node_id.empty()) d.cmd.node_id = std::move(f.node_id);
}

}  // namespace vormica
