// What `vormica check` looks at, on Linux.
#pragma once

#include "platform/setup_facts.h"

namespace vormica {

class LinuxSetupFacts : public SetupFacts {
 public:
  EntryFacts entry(const std::string& path, bool follow) override;
  std::optional<std::string> find_ignoring_case(const std::string& name) override;
  bool can_read_and_write(const std::string& path) override;
  unsigned current_user() override;
  // Read from /etc/passwd directly: the door is linked statically, without the name services.
  std::string user_text(unsigned uid) override;
  std::optional<ProbeFailure> probe_directory() override;
  std::optional<double> free_bytes() override;
};

// Makes `dir` the working directory; throws Failure with the system's reason when it cannot.
void enter_directory(const std::string& dir);
// The working directory's absolute path ("." when it cannot be read).
std::string working_directory();

}  // namespace vormica
