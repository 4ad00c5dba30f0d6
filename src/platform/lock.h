// An exclusive advisory lock on a file, so that two processes never work on the same files:
// the station takes one on a file in its home directory before it touches anything there.
#pragma once

#include <string>

namespace velmora::platform {

// Held from construction until destruction or the end of the process; programs the station
// starts do not inherit it. The file is created with mode 0600 when missing and, once the
// lock is held, holds the process id of its holder.
class exclusive_lock {
 public:
  enum class state { held, busy, failed };

  explicit exclusive_lock(const char* path);
  ~exclusive_lock();
  exclusive_lock(const exclusive_lock&) = delete;
  exclusive_lock& operator=(const exclusive_lock&) = delete;

  state status() const { return state_; }
  int error() const { return error_; }                   // errno of a failure
  const std::string& holder() const { return holder_; }  // what a busy lock's file says

 private:
  int fd_ = -1;
  state state_ = state::failed;
  int error_ = 0;
  std::string holder_;
};

}  // namespace velmora::platform
