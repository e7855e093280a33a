/*
 * Opens, locks and empties a dump's output on construction, then appends bytes to it until the
 * first error. The constructor either leaves an open descriptor in fd_ or throws with none held.
 * write() notes a failure in error_, which close() turns into a message; the destructor only
 * releases what close() has not.
 */
#include "tools/benchsim/dump_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace benchsim {

namespace {

std::string failure(const std::string &name, int error) {
  return "cannot write " + name + ": " + std::strerror(error);
}

}  // namespace

DumpFile::DumpFile(const std::string &path) : name_(path == "-" ? "standard output" : path) {
  if (path == "-") {
    // A duplicate of descriptor 1, so that closing the dump leaves the process's own standard
    // output open.
    fd_ = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
    if (fd_ < 0) throw std::runtime_error(failure(name_, errno));
    return;
  }
  // Not emptied before the lock is held: the other run's file stays as it is.
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd_ < 0) throw std::runtime_error(failure(name_, errno));
  struct stat st {};
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return;  // a device or a pipe
  if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    // Copied first, since ::close may change errno.
    const int error = errno;
    ::close(fd_);
    fd_ = -1;
    if (error == EWOULDBLOCK) {
      throw std::runtime_error(path +
                               " is being written by another benchsim run, which holds its lock: "
                               "let that run end, or give another file");
    }
    throw std::runtime_error(failure(name_, error));
  }
  if (::ftruncate(fd_, 0) != 0) {
    const int error = errno;
    ::close(fd_);
    fd_ = -1;
    throw std::runtime_error(failure(name_, error));
  }
}

DumpFile::~DumpFile() {
  if (fd_ >= 0) ::close(fd_);
}

void DumpFile::write(std::string_view bytes) {
  // A short write loops on with the rest. EINTR leaves error_ at 0 and is tried again; another
  // error ends this loop and turns later calls into no-ops.
  while (error_ == 0 && !bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno != EINTR) error_ = errno;
      continue;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

std::optional<std::string> DumpFile::close() {
  if (fd_ >= 0) {
    // An earlier write error outranks the close's own.
    if (::close(fd_) != 0 && error_ == 0) error_ = errno;
    fd_ = -1;
  }
  if (error_ != 0) return failure(name_, error_);
  return std::nullopt;
}

}  // namespace benchsim
