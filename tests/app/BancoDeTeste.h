// The data module of a window test: app::DM1 on a database file in a scratch folder of its own,
// gone with the object. The file is a copy of the one a first start made (tables and the whole
// municipality list), made once by the test program: making it takes most of a window test's
// time. A test of the first start itself asks for the module to make its own file.
// Declare it before the window, so that the window goes first.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "app/DM1.h"
#include "tests/support/TestSupport.h"

namespace formulario {

class BancoDeTeste {
 public:
  enum class Origem { CopiaDaPrimeiraPartida, PrimeiraPartida };

  explicit BancoDeTeste(Origem origem = Origem::CopiaDaPrimeiraPartida) {
    if (origem == Origem::CopiaDaPrimeiraPartida) {
      std::filesystem::create_directories(std::filesystem::path(Arquivo()).parent_path());
      std::filesystem::copy_file(DaPrimeiraPartida(), Arquivo());
    }
    dm_ = std::make_unique<app::TDM1>(Arquivo());
    app::DM1 = dm_.get();
  }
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
  // The file of a first start, made by the first module that asks and kept until the program
  // ends.
  static const std::filesystem::path& DaPrimeiraPartida() {
    static testsupport::ScratchDir pasta;
    static const std::filesystem::path arquivo = [] {
      const std::filesystem::path a = pasta.Path() / "Dados/TrelmCTe.qor";
      app::TDM1* anterior = app::DM1;
      { app::TDM1 dm(a.string()); }
      app::DM1 = anterior;
      return a;
    }();
    return arquivo;
  }

  testsupport::ScratchDir pasta_;
  std::unique_ptr<app::TDM1> dm_;
};

}  // namespace formulario
