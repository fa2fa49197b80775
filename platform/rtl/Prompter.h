// The seam through which the system shows a blocking notice to the user, so tests can record
// notices instead of waiting for someone to close them.
#pragma once

#include <memory>
#include <string>

namespace rtl {

class IPrompter {
 public:
  virtual ~IPrompter() = default;
  // Shows the text and returns when the user has seen it.
  virtual void MostrarMensagem(const std::string& texto) = 0;
  // Asks a Yes/No question; true for Yes. Without a user to ask, the answer is No.
  virtual bool PerguntarSimNao(const std::string& texto) {
    (void)texto;
    return false;
  }
};

// The process's prompter. SetPrompter installs a replacement (nullptr restores the default,
// which writes the notice to the standard error stream) and returns the previous replacement.
IPrompter& GetPrompter();
std::unique_ptr<IPrompter> SetPrompter(std::unique_ptr<IPrompter> prompter);

}  // namespace rtl
