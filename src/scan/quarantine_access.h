// What an operation that must read a quarantined file needs from the
// quarantine locks: release one file's lock for the time of its use, with the
// relock pass kept off it, and take the lock again afterwards.
#ifndef ZUVO_SCAN_QUARANTINE_ACCESS_H_
#define ZUVO_SCAN_QUARANTINE_ACCESS_H_

#include <string>

namespace zuvo {

class QuarantineAccess {
 public:
  virtual ~QuarantineAccess() = default;
  // Called under lock_file_ops. When `path` holds a quarantine lock, releases
  // it and keeps the relock pass from locking it again until Relock; gives
  // true when it released something.
  virtual bool ReleaseForUse(const std::string& path) = 0;
  // Locks a file released by ReleaseForUse again and lets the relock pass
  // see it again. Called under lock_file_ops.
  virtual void Relock(const std::string& path) = 0;
};

}  // namespace zuvo

#endif  // ZUVO_SCAN_QUARANTINE_ACCESS_H_
