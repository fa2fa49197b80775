// Components: an owner that frees what it owns, names unique among an owner's components,
// loading, designing and destroying states, and insert and remove notifications. Plus the
// dataset layer's error, EDatabaseError, raised by DatabaseError.
//
// Ownership: a component created with an owner belongs to it (TComponent::Create); one created
// without an owner belongs to its creator's std::unique_ptr. Not thread-safe: components live
// on the thread that made them.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/ComponentLink.h"
#include "platform/rtl/Exception.h"

namespace db {

// The dataset layer's error for misuse of a component's properties or state.
class EDatabaseError : public rtl::Exception {
 public:
  using rtl::Exception::Exception;
};

class TComponent;
class TFiler;
class TReader;

// Raises EDatabaseError with the text, preceded by "<Name>: " when the component has a name.
[[noreturn]] void DatabaseError(std::string_view message, const TComponent* component = nullptr);
// The same with a Format pattern and its arguments already applied by the caller.
[[noreturn]] void DatabaseErrorFmt(std::string_view message, std::string_view argument,
                                   const TComponent* component = nullptr);

enum TComponentStateFlag : unsigned {
  csLoading = 1,
  csReading = 2,
  csWriting = 4,
  csDestroying = 8,
  csDesigning = 16,
  csUpdating = 32,
};
enum class TOperation { opInsert, opRemove };

class TComponent : public rtl::TNotificaDestruicao {
 public:
  explicit TComponent(TComponent* owner = nullptr);
  ~TComponent() override;

  // Makes a T owned by owner (which frees it) and returns it; without an owner the caller gets
  // the only pointer through CreateUnowned instead.
  template <class T, class... A>
  static T* Create(TComponent& owner, A&&... args) {
    auto made = std::make_unique<T>(std::forward<A>(args)...);
    T* raw = made.get();
    owner.InsertComponent(std::move(made));
    return raw;
  }

  const std::string& Name() const { return name_; }
  // A name must be a valid identifier ("'<name>' is not a valid component name") and unique
  // among the owner's components, ignoring case ("A component named <name> already exists").
  virtual void SetName(std::string_view name);
  TComponent* Owner() const { return owner_; }
  unsigned ComponentState() const { return state_; }
  bool HasState(TComponentStateFlag flag) const { return (state_ & flag) != 0; }

  int ComponentCount() const { return static_cast<int>(components_.size()); }
  TComponent* Components(int index) const {
    return components_.at(static_cast<size_t>(index)).get();
  }
  // The owned component of that name, ignoring case; nullptr when none.
  TComponent* FindComponent(std::string_view name) const;

  // Takes over a component; its owner's other components and the owner are told (opInsert).
  void InsertComponent(std::unique_ptr<TComponent> component);
  // Gives an owned component back to the caller without freeing it (opRemove is sent).
  std::unique_ptr<TComponent> RemoveComponent(TComponent* component);

  // Loading brackets: whoever builds components the way a form would calls Loading first and
  // Loaded after all properties are set, on the owner and each owned component.
  void Loading() { state_ |= csLoading; }
  virtual void Loaded() { state_ &= ~unsigned(csLoading); }
  void SetDesigning(bool value, bool setChildren = true);
  // Sets csDestroying on this component and the ones it owns (done by the destructor too).
  void Destroying();

  // The properties a form keeps of the component, declared to a writer or reader (Filer.h):
  // DefinePublished those a form shows and sets by name, DefineProperties the others. A
  // derived class declares its parent's first. The base has none.
  virtual void DefinePublished(TFiler& filer) {}
  virtual void DefineProperties(TFiler& filer) {}

  // Asks to be told (Notification opRemove) when component goes, whoever owns it.
  void FreeNotification(TComponent* component);
  void RemoveFreeNotification(TComponent* component);

  std::string Tag;  // free for the application

 protected:
  // Told when a component is inserted into or removed from this component's owner (and to the
  // owner itself), and when a component this one asked FreeNotification of is destroyed.
  virtual void Notification(TComponent* component, TOperation operation);
  // Called once by the first derived destructor that needs its state still whole.
  void NotifyRemoval();

 private:
  void SendNotification(TComponent* component, TOperation operation);
  // The reader sets and clears csReading and csLoading around a component's properties.
  friend class TReader;

  TComponent* owner_ = nullptr;
  std::string name_;
  unsigned state_ = 0;
  bool removalSent_ = false;
  std::vector<std::unique_ptr<TComponent>> components_;
  std::vector<TComponent*> freeNotifies_;
};

}  // namespace db
