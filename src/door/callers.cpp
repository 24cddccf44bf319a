#include "door/callers.h"

#include "base/text.h"

namespace vormica {

bool same_caller(std::string_view a, std::string_view b) { return caller_key(a) == caller_key(b); }

}  // namespace vormica
