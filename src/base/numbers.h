// Numbers written as text and read from text, the way the door's stored formats have them.
#pragma once

#include <string>
#include <string_view>

namespace vormica {

// A leading blank when zero or positive, a minus sign when negative, then the digits; no
// decimal point when whole (1 gives " 1", -2.5 gives "-2.5").
std::string number_to_text(double v);

// The number the text starts with after any leading blanks (sign, digits, decimal point);
// 0 when it starts with none.
double text_to_number(std::string_view text);

}  // namespace vormica
