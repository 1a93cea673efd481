// What an operation that must read a quarantined file needs from the
// quarantine locks: one file held for use, its lock released for that time
// with nothing locking it again meanwhile, and locked again afterwards.
#ifndef ZUVO_SCAN_QUARANTINE_ACCESS_H_
#define ZUVO_SCAN_QUARANTINE_ACCESS_H_

#include <memory>
#include <string>

namespace zuvo {

class QuarantineLocks;

class QuarantineAccess {
 public:
  // While a use lives, neither the relock pass nor anything else locks the
  // file; ending it locks again what it released.
  class Use {
   public:
    virtual ~Use() = default;
    // Whether the file held a quarantine lock that was released.
    virtual bool released() const = 0;
  };

  virtual ~QuarantineAccess() = default;
  virtual std::unique_ptr<Use> ReleaseForUse(const std::string& path) = 0;
};

// The program's quarantine lock table seen through this interface.
std::unique_ptr<QuarantineAccess> QuarantineAccessOver(QuarantineLocks& locks);

}  // namespace zuvo

#endif  // ZUVO_SCAN_QUARANTINE_ACCESS_H_
