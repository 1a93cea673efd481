/*
 * Adapts the quarantine lock table to the QuarantineAccess interface: each ReleaseForUse call
 * wraps a QuarantineLocks::ScopedRelease in a heap object, so the release lasts as long as the
 * caller keeps the returned handle.
 */
#include "scan/quarantine_access.h"

#include "lists/quarantine_locks.h"

namespace zuvo {
namespace {

class ScopedUse : public QuarantineAccess::Use {
 public:
  ScopedUse(QuarantineLocks& locks, const std::string& path) : scope_(locks, path) {}
  bool released() const override { return scope_.released(); }

 private:
  QuarantineLocks::ScopedRelease scope_;
};

class LockTableAccess : public QuarantineAccess {
 public:
  explicit LockTableAccess(QuarantineLocks& locks) : locks_(locks) {}
  std::unique_ptr<Use> ReleaseForUse(const std::string& path) override {
    return std::make_unique<ScopedUse>(locks_, path);
  }

 private:
  // Not owned: the table must outlive this object.
  QuarantineLocks& locks_;
};

}  // namespace

std::unique_ptr<QuarantineAccess> QuarantineAccessOver(QuarantineLocks& locks) {
  return std::make_unique<LockTableAccess>(locks);
}

}  // namespace zuvo
