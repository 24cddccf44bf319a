// The callers' data on Linux: a directory of small files in the working directory, one per
// registered caller, one per key that signs a caller in and one per address the sign-in's
// limits keep. A change reads and replaces only its own file, under that file's lock, so its
// cost does not depend on how many callers the board has.
//
//   vormica.callers.d/          mode 0700, the door's user's own
//     names/<key>               a caller's record; <key> is caller_key(name), bytes other
//                               than capitals, digits and a few marks written %XX
//     keys/<sha256 of the key>  which caller a public key signs in
//     addresses/<address>       one address's recent failures and registrations
//
// A record is written whole to a new file, synced, and renamed (a change) or linked (a
// registration: of two at once only one link succeeds) into place, so a reader sees the
// old record or the new one, never a mix; every record ends in a SHA-256 of its content,
// and one that does not match, or that is not a plain file of the door's user with one
// name, is never used. Only flock, link and rename (no mmap, no shared memory): it holds on a
// local disk, on GlusterFS and on NFS.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/callers_store.h"

namespace vormica {

struct PutOptions;

// The store's directory, in the working directory.
inline constexpr const char* kCallersStoreDir = "vormica.callers.d";
// The first format: one file, a line per caller (name TAB hash TAB date of last call). The
// store takes it over when it first finds it: every caller in it is put in the store (those
// the store has already are kept as they are), then it is renamed to kTakenOverFile (a number
// added when that is taken), kept for the sysop. A copy an older door's rewrite left beside it
// (.NEW, .TMP) is never applied: it is renamed to its name with ".set-aside".
inline constexpr const char* kFirstFormatFile = "vormica.callers";
inline constexpr const char* kTakenOverFile = "vormica.callers.taken-over";

class LinuxCallerStore : public CallerStore {
 public:
  // The working directory is the process's current directory at construction; the store's
  // directory is opened (and made, mode 0700) when first needed.
  LinuxCallerStore();
  ~LinuxCallerStore() override;
  LinuxCallerStore(const LinuxCallerStore&) = delete;
  LinuxCallerStore& operator=(const LinuxCallerStore&) = delete;

  std::optional<CallerRecord> find(std::string_view name) override;
  bool add(const CallerRecord& r) override;
  bool update(std::string_view name, const std::function<bool(CallerRecord&)>& change) override;
  bool remove(std::string_view name) override;
  void for_each(const std::function<void(const CallerRecord&)>& each) override;
  std::optional<CallerRecord> find_by_key(std::string_view key) override;
  void update_address(std::string_view address,
                      const std::function<bool(AddressRecord&)>& change) override;

  // Removes whatever else in the store names `name` beyond its record: key index entries,
  // and the new record a door killed while writing it left. How many files went.
  uint64_t remove_traces(std::string_view name);
  // Entries of names/ that for_each passed over since this store was made: damaged, not
  // plain files, another user's, or linked elsewhere. `each_unusable`, when set, is told
  // each one's file name as for_each meets it.
  uint64_t unusable_records() const { return unusable_; }
  std::function<void(const std::string& file)> each_unusable;

  // How long a record's lock is waited for before Failure(kPermissionDenied) (10 s), and
  // the first format's while another door takes it over (5 minutes).
  double lock_wait_seconds = 10;
  double take_over_wait_seconds = 300;
  // Called again and again while a lock is waited for, in place of a sleep of `timeout_ms`:
  // it may serve what the door serves meanwhile, and what it throws ends the wait.
  std::function<void(int timeout_ms)> lock_pause;

  // Told, one line each (no line end), what the sysop should know: a take-over of the first
  // format, and what was set aside or refused.
  std::function<void(const std::string&)> on_notice;

  // False: new files are named from their start, as where the file system has no unnamed files
  // (FUSE), which the store otherwise finds out by itself.
  bool unnamed_files = true;
  // Told each step of a write ("locked", "written", "synced", "named", "in place"), so a test
  // can stop a door there.
  std::function<void(std::string_view step)> at_step;

  // The file name of a caller's record in names/, of `key` (caller_key of the name).
  static std::string record_file(std::string_view key);

 private:
  // The store's directories: false when the store has none yet and `create` is not set.
  // The first format, when there, is taken over first.
  bool open(bool create);
  // Takes the first format over, when it is there, under its lock.
  void take_over();
  // Puts one caller of the first format in the store, unsynced: a record already there is
  // kept, one that is not whole is replaced. True when it was put.
  bool import(const CallerRecord& r);
  void notice(const std::string& text);
  // Removes the index of key `k` when it still names the caller whose key is `key`.
  void drop_key_index(const std::string& k, const std::string& key);
  PutOptions options(bool sync = true);

  int work_fd_ = -1;
  int store_fd_ = -1, names_fd_ = -1, keys_fd_ = -1, addresses_fd_ = -1;
  uint64_t unusable_ = 0;
  bool first_format_seen_ = false;
  bool no_unnamed_ = false;  // the file system has no unnamed files
};

// A record's text, with its check, and the record a text holds (none when it is not one or
// its check fails).
std::string caller_record_text(const CallerRecord& r);
std::optional<CallerRecord> parse_caller_record(std::string_view text);

}  // namespace vormica
