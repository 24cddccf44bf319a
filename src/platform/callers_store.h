// The callers' data: one record per registered caller (the sign-in's name, password hash,
// date of last call, keys and failure count) and one per caller's address (the sign-in's
// limits). Each change reads and writes that one record under its own lock, so the cost of
// a sign-in or a registration does not grow with the number of callers.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vormica {

struct CallerRecord {
  std::string name;       // as signed in (first letters capital)
  std::string hash;       // crypt(3)'s hash of the password
  std::string last_call;  // yyyy-mm-dd
  // OpenSSH public keys that sign this caller in, each "type base64" (no comment).
  std::vector<std::string> keys;
  // Wrong passwords given for this name since its last right one, and when the last came
  // (seconds since 1970 UTC).
  int failures = 0;
  int64_t last_failure = 0;
  // No password for this name is checked before this time (seconds since 1970 UTC; 0: none).
  int64_t locked_until = 0;
};

// What the sign-in's limits keep of one caller's address.
struct AddressRecord {
  // When recent failed tries came from it (wrong passwords, names asked that are not
  // registered) and when it registered names, seconds since 1970 UTC, oldest first.
  std::vector<int64_t> failures, registrations;
  // No try from this address is checked before this time (0: none).
  int64_t locked_until = 0;
};

class CallerStore {
 public:
  virtual ~CallerStore() = default;
  // The record of `name`, compared as same_caller compares names; none when not registered.
  virtual std::optional<CallerRecord> find(std::string_view name) = 0;
  // Registers `r`; false, and nothing written, when its name is registered already (another
  // node registered it meanwhile: of two at once, exactly one wins).
  virtual bool add(const CallerRecord& r) = 0;
  // Changes the record of `name` under its lock: `change` is given the record as stored now
  // and returns true to write it back. False when the name is not registered.
  virtual bool update(std::string_view name, const std::function<bool(CallerRecord&)>& change) = 0;
  // Removes the record of `name` (and its keys); false when there is none.
  virtual bool remove(std::string_view name) = 0;
  // Every record, one at a time, in no set order: memory does not grow with the board.
  virtual void for_each(const std::function<void(const CallerRecord&)>& each) = 0;
  // The caller whose record holds `key` ("type base64").
  virtual std::optional<CallerRecord> find_by_key(std::string_view key) = 0;
  // Changes the record of `address` under its lock: `change` is given it as stored now (empty
  // when there is none) and returns true to write it back; one written back empty is removed.
  virtual void update_address(std::string_view address,
                              const std::function<bool(AddressRecord&)>& change) = 0;
};

}  // namespace vormica
