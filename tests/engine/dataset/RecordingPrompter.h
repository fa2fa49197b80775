// What the database component's tests share: a prompter that records every notice and question
// (questions get the answer set), installed for a scope, and the native code an action raises.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/QorException.h"
#include "platform/rtl/Prompter.h"

namespace qor::testing_prompter {

struct TRecordingPrompter : rtl::IPrompter {
  std::vector<std::string>* shown;
  bool answer;
  TRecordingPrompter(std::vector<std::string>* s, bool yes) : shown(s), answer(yes) {}
  void MostrarMensagem(const std::string& texto) override { shown->push_back("notice: " + texto); }
  bool PerguntarSimNao(const std::string& texto) override {
    shown->push_back("question: " + texto);
    return answer;
  }
};

class TScopedPrompter {
 public:
  TScopedPrompter(std::vector<std::string>* shown, bool answer)
      : saved_(rtl::SetPrompter(std::make_unique<TRecordingPrompter>(shown, answer))) {}
  ~TScopedPrompter() { rtl::SetPrompter(std::move(saved_)); }
  TScopedPrompter(const TScopedPrompter&) = delete;
  TScopedPrompter& operator=(const TScopedPrompter&) = delete;

 private:
  std::unique_ptr<rtl::IPrompter> saved_;
};

// The native code of the EQorException the action raises; 0 when it raises none.
inline int NativeError(const std::function<void()>& f) {
  try {
    f();
  } catch (const EQorException& e) {
    return e.NativeError();
  }
  return 0;
}

}  // namespace qor::testing_prompter
