// What the CT-e component's tests share: a component whose files go to a scratch folder, the
// shared schema folder, and the test PKI of the certificate tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "cte/Conhecimentos.h"
#include "cte/ZefoCTe.h"
#include "platform/rtl/Clock.h"
#include "tests/support/TestSupport.h"

namespace cte::teste {

// Waits (between receipt queries, of the polling) pass at once.
struct SemEspera : rtl::ISleeper {
  void Sleep(unsigned) override {}
};

// A component saving under its own scratch folder.
struct Componente {
  testsupport::ScratchDir pasta;
  std::unique_ptr<TZefoCTe> cte = dfe::CriarComponente<TZefoCTe>();

  Componente() { cte->Configuracoes().Arquivos().SetPathSalvar(pasta.File("docs")); }
  TConfiguracoesCTe& Conf() const { return cte->Configuracoes(); }
};

inline std::string Compartilhado(const std::string& relativo) {
  return std::string(TRELM_SHARED_DIR) + "/" + relativo;
}

#define EXIGIR_COMPARTILHADO(caminho) TRELM_REQUIRE_SHARED(caminho, "shared schemas")

// Folder of the test PKI (tests/dfe/make_pki.sh), made once per build tree and script version.
const std::string& PastaPki();

}  // namespace cte::teste
