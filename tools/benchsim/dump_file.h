// A file that a run writes (a dump), opened before the run starts: a path that cannot be written
// is found out then, not after the run. A regular file is locked (an advisory lock, held until
// it is closed), so that a second benchsim that names it is refused instead of mixing its bytes
// in, and emptied only once the lock is held. "-" is benchsim's own standard output.
//
// Every write and the close are checked: the first failure is kept, the file stops growing, and
// close() reports it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace benchsim {

class DumpFile {
 public:
  // Throws std::runtime_error with "cannot write PATH: REASON", or with the lock's refusal.
  explicit DumpFile(const std::string &path);
  ~DumpFile();  // closes, reporting nothing
  DumpFile(const DumpFile &) = delete;
  DumpFile &operator=(const DumpFile &) = delete;

  // The file's name in a message: its path, or "standard output".
  const std::string &name() const { return name_; }

  void write(std::string_view bytes);
  // Closes the file. The first failed write or a failed close as "cannot write NAME: REASON",
  // or nothing when every byte reached the file.
  std::optional<std::string> close();

 private:
  std::string name_;
  int fd_ = -1;
  int error_ = 0;  // errno of the first failure
};

}  // namespace benchsim
