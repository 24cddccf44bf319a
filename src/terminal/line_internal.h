// What the terminal's own files share about the line, and no one else uses.
#pragma once

#include "record/record.h"

namespace vormica {

// Ends the door when a terminate signal has come.
void end_on_terminate(Terminal& t);

}  // namespace vormica
