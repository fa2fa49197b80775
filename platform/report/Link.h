// Non-owning links between components that are cleared when the linked object is destroyed, so
// a report never reads through a dangling data source or dataset.
#pragma once

#include <algorithm>
#include <vector>

namespace report {

class TLinkBase;

// An object that links may point at; destroying it empties every link to it.
class TLinkTarget {
 public:
  TLinkTarget() = default;
  TLinkTarget(const TLinkTarget&) = delete;
  TLinkTarget& operator=(const TLinkTarget&) = delete;
  virtual ~TLinkTarget();

 private:
  friend class TLinkBase;
  std::vector<TLinkBase*> links_;
};

class TLinkBase {
 public:
  TLinkBase() = default;
  TLinkBase(const TLinkBase&) = delete;
  TLinkBase& operator=(const TLinkBase&) = delete;
  ~TLinkBase() { Reset(nullptr); }

 protected:
  void Reset(TLinkTarget* target) {
    if (target_) std::erase(target_->links_, this);
    target_ = target;
    if (target_) target_->links_.push_back(this);
  }
  TLinkTarget* target_ = nullptr;

 private:
  friend class TLinkTarget;
};

inline TLinkTarget::~TLinkTarget() {
  for (TLinkBase* link : links_) link->target_ = nullptr;
}

// A link to a T (which derives from TLinkTarget); null once the target is gone.
template <class T>
class TLink : public TLinkBase {
 public:
  void Set(T* target) { Reset(target); }
  T* Get() const { return static_cast<T*>(target_); }
  T* operator->() const { return Get(); }
  explicit operator bool() const { return target_ != nullptr; }
};

}  // namespace report
