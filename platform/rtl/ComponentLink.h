// Non-owning links between components that clear themselves when the linked component is
// destroyed, so a holder never keeps a dangling pointer.
#pragma once

#include <algorithm>
#include <functional>
#include <vector>

namespace rtl {

class TLinkBase;

// Base of every component that others may link to. Not thread-safe: components live on the
// thread that created them.
class TNotificaDestruicao {
 public:
  TNotificaDestruicao() = default;
  virtual ~TNotificaDestruicao();
  TNotificaDestruicao(const TNotificaDestruicao&) = delete;
  TNotificaDestruicao& operator=(const TNotificaDestruicao&) = delete;

 private:
  friend class TLinkBase;
  std::vector<TLinkBase*> links_;
};

class TLinkBase {
 public:
  TLinkBase() = default;
  ~TLinkBase() { Desligar(); }
  TLinkBase(const TLinkBase&) = delete;
  TLinkBase& operator=(const TLinkBase&) = delete;

  // Called after the link was cleared because its target is being destroyed.
  std::function<void()> AoRemover;

 protected:
  void Ligar(TNotificaDestruicao* alvo) {
    if (alvo == alvo_) return;
    Desligar();
    alvo_ = alvo;
    if (alvo_) alvo_->links_.push_back(this);
  }
  void Desligar() {
    if (!alvo_) return;
    auto& v = alvo_->links_;
    v.erase(std::remove(v.begin(), v.end(), this), v.end());
    alvo_ = nullptr;
  }
  virtual void Limpar() = 0;

 private:
  friend class TNotificaDestruicao;
  void AlvoDestruido() {
    alvo_ = nullptr;
    Limpar();
    if (AoRemover) AoRemover();
  }
  TNotificaDestruicao* alvo_ = nullptr;
};

inline TNotificaDestruicao::~TNotificaDestruicao() {
  // Each link removes itself from the list as it is told.
  while (!links_.empty()) {
    TLinkBase* link = links_.back();
    links_.pop_back();
    link->AlvoDestruido();
  }
}

// A link to a T, which must derive from TNotificaDestruicao where Set is called. T may be an
// incomplete type where the link is only declared or read.
template <class T>
class TLink : public TLinkBase {
 public:
  TLink() = default;
  ~TLink() = default;

  T* Get() const { return ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }

  template <class U>
  void Set(U* alvo) {
    ptr_ = alvo;
    Ligar(alvo);
  }

 private:
  void Limpar() override { ptr_ = nullptr; }
  T* ptr_ = nullptr;
};

}  // namespace rtl
