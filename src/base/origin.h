// Where a setting of the caller's terminal (its character set, its screen size) came from,
// and the words the door names each by: on the local screen, in the call log and in the check.
#pragma once

namespace vormica {

enum class Origin {
  kNone,             // nothing gave one
  kDefault,          // the door's own default
  kBbsdevDrp,        // the board's BBSDEV.DRP
  kDoorSys,          // DOOR.SYS's screen length
  kCommandLine,      // /E= on the command line
  kCallerLocale,     // an SSH client's UTF-8 locale, at the sign-in
  kTelnetNaws,       // the telnet client's window-size report
  kTerminalWindow,   // a pseudo-terminal's window size
  kLinesAndColumns,  // the LINES and COLUMNS environment variables
};

constexpr const char* origin_text(Origin o) {
  switch (o) {
    case Origin::kNone: return "";
    case Origin::kDefault: return "default";
    case Origin::kBbsdevDrp: return "BBSDEV.DRP";
    case Origin::kDoorSys: return "DOOR.SYS";
    case Origin::kCommandLine: return "the command line";
    case Origin::kCallerLocale: return "the caller's locale";
    case Origin::kTelnetNaws: return "telnet NAWS";
    case Origin::kTerminalWindow: return "the terminal's window size";
    case Origin::kLinesAndColumns: return "LINES and COLUMNS";
  }
  return "";
}

}  // namespace vormica
