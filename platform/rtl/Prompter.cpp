#include "platform/rtl/Prompter.h"

#include <iostream>

namespace rtl {

namespace {

// Without a window system the notice goes where a person running the program sees it.
class PrompterPadrao : public IPrompter {
 public:
  void MostrarMensagem(const std::string& texto) override { std::cerr << texto << std::endl; }
};

std::unique_ptr<IPrompter>& Substituto() {
  static std::unique_ptr<IPrompter> p;
  return p;
}

}  // namespace

IPrompter& GetPrompter() {
  static PrompterPadrao padrao;
  auto& s = Substituto();
  return s ? *s : static_cast<IPrompter&>(padrao);
}

std::unique_ptr<IPrompter> SetPrompter(std::unique_ptr<IPrompter> prompter) {
  auto anterior = std::move(Substituto());
  Substituto() = std::move(prompter);
  return anterior;
}

}  // namespace rtl
