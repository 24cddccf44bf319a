// Callers over SSH: the sign-in by a known key (SSH_USER_AUTH) and the client's locale.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "door/door.h"
#include "support/door_process.h"
#include "support/fakes.h"

namespace vormica {
namespace {

using testing::FakeWorld;
using testing::ReadyDoor;

const std::string kAskName = "ENTER YOUR FIRST AND LAST NAME: ";
const std::string kKey = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIKnownKey";

TEST(SshKeys, AuthInfoYieldsOnlyWellFormedPublicKeys) {
  struct Case {
    std::string text;
    std::vector<std::string> keys;
  } cases[] = {
      {"publickey " + kKey + "\n", {kKey}},
      {"publickey " + kKey, {kKey}},  // no line end
      {"password\nkeyboard-interactive\n", {}},
      // A further word (a certificate's or a comment) is not part of the key.
      {"publickey ssh-rsa AAAAB3 extra words\n", {"ssh-rsa AAAAB3"}},
      {"publickey ssh-rsa\npublickey  AAAA\npublickey ssh-rsa AA\x01\n", {}},
      {"none\npublickey ssh-rsa AAAA\npublickey " + kKey + "\n", {"ssh-rsa AAAA", kKey}},
      {"PUBLICKEY ssh-rsa AAAA\n xpublickey ssh-rsa AAAA\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(publickeys_in_auth_info(c.text), c.keys);
  }
}

// A sign-in door whose SSH server says the caller authenticated with `auth`.
void key_setup(FakeWorld& w, const std::string& auth) {
  w.files.put("DOOR.DEF", "Jane\r\nSysop\r\nSIGNIN\r\nCOM1\r\nTest Board\r\n5\r\n60\r\n");
  CallerRecord r;
  r.name = "Mary O'Neil";
  r.hash = "$y$j9T$none";
  r.last_call = "1990-01-01";
  r.keys = {"ssh-rsa AAAAB3Other", kKey};
  w.callers.callers.emplace(caller_key(r.name), r);
  if (!auth.empty()) {
    w.ssh_user_auth = "/tmp/sshd-auth-1";
    w.files.put(w.ssh_user_auth, auth);
  }
}

TEST(SshKeys, AKnownKeySignsItsCallerInWithNothingAsked) {
  FakeWorld w;
  key_setup(w, "publickey ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOther\npublickey " + kKey + "\n");
  w.script.line("N\r").hangup();
  EXPECT_EQ(w.run(), 0);
  const std::string sent = w.sent();
  EXPECT_EQ(sent.find(kAskName), std::string::npos) << testing::visible(sent);
  EXPECT_EQ(sent.find("PASSWORD"), std::string::npos);
  EXPECT_EQ(w.door->caller.caller_name, "Mary O'Neil");
  EXPECT_EQ(w.door->caller.last_name, "O'Neil");
  EXPECT_EQ(w.callers.callers.begin()->second.last_call, "1992-03-14");
}

TEST(SshKeys, WithoutAKnownKeyTheCallerSignsInAsAnyoneDoes) {
  for (std::string auth : {std::string("publickey ssh-ed25519 AAAAC3Unknown\n"),
                           std::string("keyboard-interactive\n"), std::string()}) {
    SCOPED_TRACE(auth);
    FakeWorld w;
    key_setup(w, auth);
    if (auth.empty()) w.ssh_user_auth = "/tmp/sshd-auth-gone";  // named, but not there
    w.script.hangup();
    w.run();
    EXPECT_EQ(w.sent().find(kAskName), 0u) << testing::visible(w.sent());
    EXPECT_TRUE(w.door->caller.caller_name.empty());
  }
}

TEST(SshLocale, AUtf8LocaleOfTheCallerIsTheCharsetAtTheSignInOnly) {
  struct Case {
    std::string value3, command_line, locale;
    Charset cs;
    std::string source;
  } cases[] = {
      {"SIGNIN", "auto", "C.UTF-8", Charset::kUtf8, "the caller's locale"},
      {"SIGNIN", "auto", "de_DE.utf8", Charset::kUtf8, "the caller's locale"},
      {"SIGNIN", "auto", "sr_RS.UTF-8@latin", Charset::kUtf8, "the caller's locale"},
      {"SIGNIN", "auto /E=cp437", "en_US.UTF-8", Charset::kUtf8, "the caller's locale"},
      {"SIGNIN", "auto", "C", Charset::kCp437, "default"},
      {"SIGNIN", "auto", "en_US.ISO-8859-1", Charset::kCp437, "default"},
      {"SIGNIN", "auto", "UTF-8", Charset::kCp437, "default"},  // no codeset part
      {"SIGNIN", "auto /E=us-ascii", "", Charset::kAscii, "the command line"},
      // Under a board the board's word holds.
      {"DORINFO1.DEF", "1", "C.UTF-8", Charset::kCp437, "default"},
      {"SIGNIN", "1 /D=DOOR.SYS", "C.UTF-8", Charset::kCp437, "default"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value3 + " " + c.command_line + " " + c.locale);
    ReadyDoor od(false);
    od.d->config.drop_file_path = c.value3;
    od.d->cmd = read_command_line(c.command_line);
    od.d->p.env_locale = c.locale;
    choose_charset(*od.d);
    EXPECT_EQ(od.d->term.charset, c.cs);
    EXPECT_EQ(origin_text(od.d->term.charset_source), c.source);
  }
}

}  // namespace
}  // namespace vormica
