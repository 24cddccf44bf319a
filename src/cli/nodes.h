// The sysop's commands beside the door: `vormica who` lists the running nodes, `vormica
// monitor` watches one. Both talk to the doors' sockets in the working directory's .vormica/.
#pragma once

#include <string>
#include <vector>

#include "cli/help.h"

namespace vormica {
class CallerStore;
}

namespace vormica::cli {

// argv[0] is the command's name ("who", "monitor"). What they list goes to standard output;
// a failure is the result's message.
CommandResult run_who(int argc, char** argv);
CommandResult run_monitor(int argc, char** argv);
// `vormica callers`: the sign-in's registered names; status 0 done, 1 no such name to remove,
// 2 a usage error, 3 the callers file could not be read or changed.
CommandResult run_callers(int argc, char** argv);
// `vormica ssh-config`: the sshd_config.d drop-in on standard output; status 1 when a path or
// name cannot go into sshd's configuration as it is, 2 for a usage error.
CommandResult run_ssh_config(int argc, char** argv);
// `vormica ssh-keys -C DIR --for ACCOUNT USER TYPE BASE64`, sshd's AuthorizedKeysCommand:
// prints the key's authorized_keys line when USER is ACCOUNT and the callers data knows the key,
// nothing otherwise (status 0 either way: sshd reads an empty answer as no key).
CommandResult run_ssh_keys(int argc, char** argv);

// What the SSH drop-in names.
struct SshConfigOptions {
  std::string dir;      // the door's working directory, absolute
  std::string program;  // the door's program, absolute
  int port = 2222;
  std::string listen;  // an address: only the door's port, on it (an sshd of the door's own)
  std::string signin_account = "vormica-ssh", key_account = "vormica-key";
  std::string door_user = "vormica";  // runs ssh-keys
};
std::string ssh_config_text(const SshConfigOptions& o);
// The authorized_keys line for a key sshd offers for `user`; empty when none signs in.
std::string ssh_keys_line(CallerStore* store, const std::string& for_account,
                          const std::string& user, const std::string& type,
                          const std::string& base64);
// The working directory's callers store for the commands (the current directory when first
// asked).
CallerStore* callers_store();
// `vormica backup DEST`: the door's files copied whole into DEST; status 0 all copied, 1 some
// not (each said), 2 a usage error, 3 the directory or DEST could not be used.
CommandResult run_backup(int argc, char** argv);

// True when argv[1] names one of the commands above (a door's first argument never does).
bool is_command(const char* arg);
CommandResult run_command(int argc, char** argv);
// Runs the command argv names, as `vormica CMD ...` or `vormica -C DIR CMD ...`, and sets
// *status; false when argv is the door's command line.
bool run_if_command(int argc, char** argv, int* status);

// Text safe to print on a terminal: control bytes become '?', bytes from 128 their code page
// 437 characters in UTF-8.
std::string printable(const std::string& text);
// The text as a JSON string, quotes included.
std::string json_string(const std::string& text);

}  // namespace vormica::cli
