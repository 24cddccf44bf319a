// Every platform service the door uses, behind one interface each.
#pragma once

#include <string>

#include "platform/callers_store.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/line.h"
#include "platform/nodes.h"
#include "platform/waiter.h"

namespace vormica {

struct Platform {
  FileSystem* files = nullptr;
  Display* display = nullptr;
  Keyboard* keyboard = nullptr;
  LineOpener* lines = nullptr;
  Clock* clock = nullptr;
  Waiter* waiter = nullptr;
  NodeClaims* nodes = nullptr;     // for `auto`; none: `auto` cannot claim a node
  CallerStore* callers = nullptr;  // the sign-in's callers data
  std::string command_line;        // the door's arguments joined by single blanks
  // The screen size the environment gives (LINES, COLUMNS), read once at the start; empty
  // when unset.
  std::string env_lines, env_columns;
  // The caller's locale (LC_ALL, else LC_CTYPE, else LANG) when the call came through an SSH
  // server, which passes the client's on; empty otherwise.
  std::string env_locale;
  // OpenSSH's SSH_USER_AUTH: the file naming how the caller authenticated; empty when unset.
  std::string ssh_user_auth;
  // Set by the signal handlers; read at carrier checks (SIGHUP) and waits (SIGTERM).
  volatile int* hangup_signal = nullptr;
  volatile int* terminate_signal = nullptr;
};

}  // namespace vormica
