/*
 * Builds a tree of named components in which each parent owns its children through unique
 * pointers, and raises the layer's errors with the component's name in front. Insertion and
 * removal are announced to the owner and its direct children through Notification. Components
 * outside that tree can link to each other with FreeNotification, which is kept on both sides, so
 * a dying component can tell its partners to drop their pointers. Destruction marks the whole
 * subtree first, then announces the removal, then frees the children.
 */
#include "platform/dataset/Component.h"

#include <algorithm>

#include "platform/rtl/Text.h"

namespace db {

void DatabaseError(std::string_view message, const TComponent* component) {
  if (component && !component->Name().empty())
    throw EDatabaseError(component->Name() + ": " + std::string(message));
  throw EDatabaseError(std::string(message));
}

// Only the first %s is replaced: "Field %s missing" with "ID" on a component named Q1 throws "Q1:
// Field ID missing".
void DatabaseErrorFmt(std::string_view message, std::string_view argument,
                      const TComponent* component) {
  std::string text(message);
  const size_t p = text.find("%s");
  if (p != std::string::npos) text.replace(p, 2, argument);
  DatabaseError(text, component);
}

namespace {

bool IsValidIdent(std::string_view name) {
  if (name.empty()) return false;
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  if (!alpha(name[0])) return false;
  return std::all_of(name.begin(), name.end(),
                     [&](char c) { return alpha(c) || (c >= '0' && c <= '9'); });
}

}  // namespace

TComponent::TComponent(TComponent* owner) {
  // The owner itself takes the component over in InsertComponent; here it only lends its
  // designing state, as components made on a form being designed are designed too.
  if (owner && owner->HasState(csDesigning)) state_ |= csDesigning;
}

TComponent::~TComponent() {
  Destroying();
  NotifyRemoval();
  // Owned components go last first, each told as it goes.
  while (!components_.empty()) {
    std::unique_ptr<TComponent> last = std::move(components_.back());
    components_.pop_back();
    // With the owner cleared, the child's destructor does not send a removal notice back to this
    // half-destroyed owner.
    last->owner_ = nullptr;
    last.reset();
  }
}

void TComponent::NotifyRemoval() {
  if (removalSent_) return;
  removalSent_ = true;
  // Walks a copy because handlers may change the list, for example by calling
  // RemoveFreeNotification.
  for (TComponent* c : std::vector<TComponent*>(freeNotifies_)) {
    c->Notification(this, TOperation::opRemove);
    auto& v = c->freeNotifies_;
    v.erase(std::remove(v.begin(), v.end(), this), v.end());
  }
  freeNotifies_.clear();
  if (owner_) owner_->SendNotification(this, TOperation::opRemove);
}

void TComponent::SetName(std::string_view name) {
  if (name == name_) return;
  if (!name.empty() && !IsValidIdent(name))
    throw EDatabaseError("'" + std::string(name) + "' is not a valid component name");
  if (!name.empty() && owner_) {
    // The lookup can return this very component, when SameText matches its old name to the new
    // one; that is no clash.
    TComponent* other = owner_->FindComponent(name);
    if (other && other != this)
      throw EDatabaseError("A component named " + std::string(name) + " already exists");
  }
  name_ = std::string(name);
}

TComponent* TComponent::FindComponent(std::string_view name) const {
  if (name.empty()) return nullptr;
  for (const auto& c : components_)
    if (rtl::SameText(c->name_, name)) return c.get();
  return nullptr;
}

// Takes ownership of a component that must not be null. The name is checked before anything
// changes, so a duplicate leaves the list as it was, and the rejected component is destroyed with
// the parameter.
void TComponent::InsertComponent(std::unique_ptr<TComponent> component) {
  if (!component->name_.empty()) {
    TComponent* other = FindComponent(component->name_);
    if (other) throw EDatabaseError("A component named " + component->name_ + " already exists");
  }
  TComponent* raw = component.get();
  raw->owner_ = this;
  components_.push_back(std::move(component));
  SendNotification(raw, TOperation::opInsert);
}

std::unique_ptr<TComponent> TComponent::RemoveComponent(TComponent* component) {
  auto it = std::find_if(components_.begin(), components_.end(),
                         [&](const auto& c) { return c.get() == component; });
  if (it == components_.end()) return nullptr;
  std::unique_ptr<TComponent> out = std::move(*it);
  components_.erase(it);
  SendNotification(component, TOperation::opRemove);
  // Cleared only after the notice, so handlers can still see the old owner.
  out->owner_ = nullptr;
  return out;
}

// Handlers must not insert or remove children of this component, since that would invalidate the
// loop over components_.
void TComponent::SendNotification(TComponent* component, TOperation operation) {
  Notification(component, operation);
  for (const auto& c : components_)
    if (c.get() != component) c->Notification(component, operation);
}

void TComponent::SetDesigning(bool value, bool setChildren) {
  if (value)
    state_ |= csDesigning;
  else
    state_ &= ~unsigned(csDesigning);
  if (setChildren)
    for (const auto& c : components_) c->SetDesigning(value, true);
}

void TComponent::Destroying() {
  if (HasState(csDestroying)) return;
  state_ |= csDestroying;
  for (const auto& c : components_) c->Destroying();
}

void TComponent::FreeNotification(TComponent* component) {
  if (!component || component == this) return;
  auto add = [](std::vector<TComponent*>& v, TComponent* c) {
    if (std::find(v.begin(), v.end(), c) == v.end()) v.push_back(c);
  };
  // Both sides hold each other, so whichever goes first unhooks the other.
  add(component->freeNotifies_, this);
  add(freeNotifies_, component);
}

void TComponent::RemoveFreeNotification(TComponent* component) {
  if (!component) return;
  auto drop = [](std::vector<TComponent*>& v, TComponent* c) {
    v.erase(std::remove(v.begin(), v.end(), c), v.end());
  };
  // Both sides must go: a pointer left on one would dangle once the other component is destroyed.
  drop(component->freeNotifies_, this);
  drop(freeNotifies_, component);
}

void TComponent::Notification(TComponent*, TOperation) {}

}  // namespace db
