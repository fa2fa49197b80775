// The data module of a window test: app::DM1 on a database file in a scratch folder of its own,
// made by the first start (tables and the whole municipality list), gone with the object.
// Declare it before the window, so that the window goes first.
#pragma once

#include <memory>
#include <string>

#include "app/DM1.h"
#include "tests/support/TestSupport.h"

namespace formulario {

class BancoDeTeste {
 public:
  BancoDeTeste() : dm_(std::make_unique<app::TDM1>(Arquivo())) { app::DM1 = dm_.get(); }
  ~BancoDeTeste() {
    if (app::DM1 == dm_.get()) app::DM1 = nullptr;
  }
  BancoDeTeste(const BancoDeTeste&) = delete;
  BancoDeTeste& operator=(const BancoDeTeste&) = delete;

  app::TDM1& DM() const { return *dm_; }
  std::string Arquivo() const { return pasta_ / "Dados/TrelmCTe.qor"; }
  // Closes the module and makes another on the same file, as the next start of the program does.
  app::TDM1& Reabrir() {
    dm_.reset();
    dm_ = std::make_unique<app::TDM1>(Arquivo());
    app::DM1 = dm_.get();
    return *dm_;
  }

 private:
  testsupport::ScratchDir pasta_;
  std::unique_ptr<app::TDM1> dm_;
};

}  // namespace formulario
