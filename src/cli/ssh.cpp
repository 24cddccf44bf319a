// `vormica ssh-config`: the sshd_config.d drop-in that serves the door over OpenSSH on a port
// of its own; `vormica ssh-keys`: the AuthorizedKeysCommand that tells sshd which public keys
// the callers data knows.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "base/failure.h"
#include "cli/nodes.h"
#include "door/door.h"
#include "platform/callers_store.h"
#include "platform/linux_callers_store.h"
#include "platform/linux_process.h"

namespace vormica::cli {

namespace {

// Words that go into sshd's configuration as they are: a path or a name with none of the
// bytes a shell, sshd's tokens (%) or its word splitting would read.
bool plain_word(const std::string& w) {
  // The empty word is refused first, which also makes the look at w[0] below valid.
  if (w.empty() || w.size() > 1024) return false;
  for (char c : w)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' ||
          c == '.' || c == '_' || c == '-' || c == '+'))
      return false;
  // A leading dash could be read as an option by the program that gets the word.
  return w[0] != '-';
}

// realpath also resolves symbolic links, and it fails for a path that does not exist. The empty
// string reports that failure.
std::string absolute(const std::string& path) {
  char buf[PATH_MAX];
  if (!realpath(path.c_str(), buf)) return "";
  return buf;
}

// The door's own program, as a path sshd can run.
std::string own_program() {
  char buf[PATH_MAX];
  // readlink writes no terminating null, so the string is built from the count it returns. If
  // /proc gives nothing, the usual installed path is used.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "/usr/bin/vormica";
  return std::string(buf, static_cast<size_t>(n));
}

}  // namespace

// Checks nothing and puts the words in unquoted, so the values must have passed plain_word, as
// run_ssh_config sees to. Order matters in the result: a Match block runs to the next Match, so
// the port lines stand before the first one, and sshd keeps the first value it finds for a
// keyword.
std::string ssh_config_text(const SshConfigOptions& o) {
  const std::string port = std::to_string(o.port);
  // The door needs its working directory, so && keeps it from starting anywhere else when cd
  // fails. exec puts the door in the shell's place, and auto gives each connection a free node.
  const std::string door = "cd " + o.dir + " && exec " + o.program + " auto";
  std::string t;
  t += "# Vormica over SSH: callers reach the door on port " + port + ", as " + o.signin_account +
       " (the door's sign-in) or " + o.key_account +
       " (a key the door knows).\n"
       "# Written by `vormica ssh-config`; check with `sshd -t` before reloading sshd.\n";
  if (o.listen.empty()) {
    // Any Port line replaces sshd's default, so the machine's own port is named again.
    t += "Port 22\nPort " + port + "\n";
  } else {
    // plain_word lets no colon through, so the address is a name or an IPv4 address and this colon
    // can only begin the port.
    t += "ListenAddress " + o.listen + ":" + port + "\n";
  }
  // Negated patterns alone match nobody, so the "*" is needed before the two exceptions. Further
  // down, %u %t %k are the user, key type and key in base64, in the order run_ssh_keys reads its
  // last three words; change both together. "AuthorizedKeysFile none" leaves that command as the
  // one source of keys.
  t += "\n# On the door's port, no other account signs in.\n"
       "Match LocalPort " +
       port + " User *,!" + o.signin_account + ",!" + o.key_account +
       "\n"
       "\tDenyUsers *\n"
       "\n# The sign-in account has an empty password: the door asks for the caller's own.\n"
       "Match LocalPort " +
       port + " User " + o.signin_account +
       "\n"
       "\tPermitEmptyPasswords yes\n"
       "\tPasswordAuthentication yes\n"
       "\tKbdInteractiveAuthentication no\n"
       "\tPubkeyAuthentication no\n"
       "\n# The key account: the door's callers data says which keys sign in, and the door\n"
       "# learns which key it was from SSH_USER_AUTH.\n"
       "Match LocalPort " +
       port + " User " + o.key_account +
       "\n"
       "\tAuthenticationMethods publickey\n"
       "\tPubkeyAuthentication yes\n"
       "\tAuthorizedKeysCommand " +
       o.program + " ssh-keys -C " + o.dir + " --for " + o.key_account +
       " %u %t %k\n"
       "\tAuthorizedKeysCommandUser " +
       o.door_user +
       "\n"
       "\tExposeAuthInfo yes\n"
       "\n# Both accounts get the door and nothing else, on any port: no shell, no forwarding\n"
       "# of any kind, no keys of their own.\n"
       "Match User " +
       o.signin_account + "," + o.key_account +
       "\n"
       "\tForceCommand " +
       door +
       "\n"
       "\tAuthorizedKeysFile none\n"
       "\tDisableForwarding yes\n"
       "\tAllowAgentForwarding no\n"
       "\tAllowTcpForwarding no\n"
       "\tAllowStreamLocalForwarding no\n"
       "\tX11Forwarding no\n"
       "\tPermitTunnel no\n"
       "\tPermitListen none\n"
       "\tPermitOpen none\n"
       "\tGatewayPorts no\n"
       "\tPermitUserRC no\n"
       "\tPermitTTY yes\n"
       "\tMaxSessions 1\n"
       "\tAcceptEnv LANG LC_ALL LC_CTYPE\n"
       "\tBanner none\n";
  return t;
}

std::string ssh_keys_line(CallerStore* store, const std::string& for_account,
                          const std::string& user, const std::string& type,
                          const std::string& base64) {
  if (!store || user != for_account || type.empty() || base64.empty()) return "";
  // A line break would start a second authorized_keys line in sshd's eyes, and a blank would shift
  // the fields, so either one gives the empty answer.
  if (type.find_first_of(" \t\r\n") != std::string::npos ||
      base64.find_first_of(" \t\r\n") != std::string::npos)
    return "";
  // The store is asked for the type and the base64 text joined by one blank, without a key
  // comment.
  if (!store->find_by_key(type + " " + base64)) return "";
  // restrict: none of sshd's forwardings even if the drop-in is changed; pty: the door's screen.
  return "restrict,pty " + type + " " + base64 + "\n";
}

CallerStore* callers_store() {
  // The working directory's store, made once the command is in that directory.
  static LinuxCallerStore store;
  // The store lasts until the program ends and belongs to this function, so no caller deletes it.
  return &store;
}

CommandResult run_ssh_config(int argc, char** argv) {
  SshConfigOptions o;
  std::string dir = ".";
  auto usage = [] {
    return CommandResult{kExitUsage,
                         "usage: vormica ssh-config [-C DIR] [--port N] [--listen ADDRESS] "
                         "[--accounts SIGNIN KEYS] [--door-user USER] [--program PATH]"};
  };
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Guards each ++i below: an option that stands last without its value falls through to the
    // usage message.
    bool more = i + 1 < argc;
    if (a == "-C" && more) {
      dir = argv[++i];
    } else if (a == "--port" && more) {
      char* end = nullptr;
      long n = std::strtol(argv[++i], &end, 10);
      // *end refuses trailing text such as "2222x". An empty value converts to 0 and an
      // overflowing one to the largest or smallest long, so the range test catches both.
      if (*end || n < 1 || n > 65535) return usage();
      // The Match blocks select by local port. On 22 the "DenyUsers *" block would shut out the
      // machine's ordinary accounts.
      if (n == 22)
        return {kExitUsage, "vormica ssh-config: the door needs a port of its own, not 22"};
      o.port = static_cast<int>(n);
    } else if (a == "--listen" && more) {
      o.listen = argv[++i];
    } else if (a == "--accounts" && i + 2 < argc) {
      o.signin_account = argv[++i];
      o.key_account = argv[++i];
    } else if (a == "--door-user" && more) {
      o.door_user = argv[++i];
    } else if (a == "--program" && more) {
      o.program = argv[++i];
    } else {
      return usage();
    }
  }
  // sshd does not run the commands from the present directory, so a relative path such as "." has
  // to be resolved now.
  o.dir = absolute(dir);
  if (o.dir.empty()) return {1, "vormica ssh-config: " + printable(dir) + ": no such directory"};
  if (o.program.empty()) o.program = own_program();
  for (const std::string* w :
       {&o.dir, &o.program, &o.signin_account, &o.key_account, &o.door_user, &o.listen}) {
    // An empty listen address means that none was asked for. The other words must not be empty.
    if (w == &o.listen && w->empty()) continue;
    if (!plain_word(*w))
      return {1, "vormica ssh-config: " + printable(*w) +
                     " holds a character sshd's configuration would not take as it is "
                     "(use letters, digits and / . _ - + only)"};
  }
  // A --program value is not resolved as the directory is, and sshd's AuthorizedKeysCommand needs
  // an absolute path. The word is known to be non-empty here.
  if (o.program[0] != '/') return {1, "vormica ssh-config: the program must be an absolute path"};
  // With one name for both, two port blocks would match it, and the first one's
  // "PubkeyAuthentication no" would win, so no key could sign in.
  if (o.signin_account == o.key_account)
    return {1, "vormica ssh-config: the sign-in and key accounts must differ"};
  // Written only after every check has passed, so a refused command line puts no partial
  // configuration on standard output.
  std::fputs(ssh_config_text(o).c_str(), stdout);
  return {0, ""};
}

// The options must stand before the three plain words, since the loop ends at the first word that
// is neither option.
CommandResult run_ssh_keys(int argc, char** argv) {
  std::string dir = ".", account;
  int i = 1;
  for (; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "-C" && i + 1 < argc) {
      dir = argv[++i];
    } else if (a == "--for" && i + 1 < argc) {
      account = argv[++i];
    } else {
      break;
    }
  }
  // Exactly USER, TYPE and BASE64 must remain. In "ssh-keys -C /bbs --for K K T B" argc is 8 and i
  // stops at 5, which leaves 3.
  if (account.empty() || argc - i != 3)
    return {kExitUsage, "usage: vormica ssh-keys [-C DIR] --for ACCOUNT USER TYPE BASE64"};
  std::string why;
  // Has to come before callers_store, whose store belongs to the directory that is current at its
  // first call.
  if (!change_directory(dir, why)) return {1, "vormica ssh-keys: " + printable(dir) + ": " + why};
  CallerStore* store = callers_store();
  // An unknown key gives an empty string, so nothing is printed and the status is still 0.
  std::fputs(ssh_keys_line(store, account, argv[i], argv[i + 1], argv[i + 2]).c_str(), stdout);
  return {0, ""};
}

}  // namespace vormica::cli
