// Receipt answers a broken or hostile authority could give: two protocols for one key, a
// protocol for a key not in the batch, keys with a path or extra characters. Nothing of such a
// protocol is applied or saved, and the message names the key.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "SimuladorTeste.h"
#include "cte/Recepcao.h"
#include "cte/ZefoCTe.h"
#include "platform/rtl/Clock.h"

namespace cte {
namespace {

using teste::Ocorrencias;

struct ProtocolosRecusados : teste::ComSimulador {
  std::unique_ptr<rtl::ISleeper> anterior = rtl::SetSleeper(std::make_unique<teste::SemEspera>());
  ~ProtocolosRecusados() override { rtl::SetSleeper(std::move(anterior)); }

  void SetUp() override {
    teste::ComSimulador::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    comp.Conf().Arquivos().SetPathSalvar(comp.pasta / "salvos");
  }
};

TEST_F(ProtocolosRecusados, NothingOfAnUntrustedProtocolIsAppliedOrSaved) {
  const std::string estranha = "35190911222333000181570010000009991000009991";
  struct Caso {
    const char* nome;
    // The scripted protocols; the batch's second document always gets a sound 100.
    std::string lista;
    // What the message must name: "{chave}" stands for the first document's key.
    std::string nomeada;
  } casos[] = {
      {"100 then 302", R"({"doc": 0, "cStat": 100}, {"doc": 0, "cStat": 302})", "{chave}"},
      {"302 then 100", R"({"doc": 0, "cStat": 302}, {"doc": 0, "cStat": 100})", "{chave}"},
      {"key not in the batch", R"({"chCTe": ")" + estranha + R"(", "cStat": 100})", estranha},
      {"key with a path", R"({"doc": 0, "prefixo": "../../"})", "../../{chave}"},
      {"key with a prefix", R"({"doc": 0, "prefixo": "CTe"})", "CTe{chave}"},
      {"key with a digit more", R"({"doc": 0, "sufixo": "7"})", "{chave}7"},
      {"protocol of the production environment", R"({"doc": 0, "tpAmb": "1"})", "{chave}"},
  };
  int n = 0;
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nome);
    comp.cte->Conhecimentos().Clear();
    Conhecimento& alvo = Novo(++n);
    Conhecimento& outro = Novo(++n);
    sim->Controlar("/falhas", R"({"tipo": "protocolos", "servico": "CteRetRecepcao", "lista": [)" +
                                  caso.lista + R"(, {"doc": 1, "cStat": 100}]})");
    // The other document is authorised, so the batch as a whole succeeds.
    EXPECT_TRUE(comp.cte->Enviar(std::to_string(n), false));
    EXPECT_TRUE(outro.Confirmado());
    EXPECT_EQ(Ocorrencias(Salvo(outro), "<cteProc"), 1u);

    EXPECT_FALSE(alvo.Confirmado());
    EXPECT_EQ(alvo.CTe().procCTe().cStat, 0);
    EXPECT_EQ(alvo.CTe().procCTe().nProt, "");
    EXPECT_EQ(alvo.CTe().procCTe().chCTe, "");
    EXPECT_EQ(Ocorrencias(alvo.XMLOriginal(), "<cteProc"), 0u);
    EXPECT_EQ(Ocorrencias(Salvo(alvo), "<cteProc"), 0u);

    std::string nomeada = caso.nomeada;
    if (const size_t p = nomeada.find("{chave}"); p != std::string::npos)
      nomeada.replace(p, 7, alvo.NumID());
    const std::string msg = comp.cte->WebServices().Retorno().Msg;
    EXPECT_NE(msg.find(nomeada), std::string::npos) << msg;
  }
}

// The answer of another receipt: whatever protocols it holds, none is this batch's, and the
// call fails naming the receipt the answer gave.
TEST_F(ProtocolosRecusados, TheAnswerOfAnotherReceiptIsNotTakenAsTheBatchs) {
  const std::string outro = "359999999999999";
  Conhecimento& c = Novo(1);
  sim->Controlar("/falhas", R"({"tipo": "outro_recibo", "servico": "CteRetRecepcao", "nRec": ")" +
                                outro + R"("})");
  const std::string erro = teste::Erro([&] { comp.cte->Enviar("1", false); });
  EXPECT_NE(erro.find("resposta de outro recibo (nRec " + outro), std::string::npos) << erro;
  EXPECT_FALSE(c.Confirmado());
  EXPECT_EQ(c.CTe().procCTe().nProt, "");
  EXPECT_EQ(Ocorrencias(c.XMLOriginal(), "<cteProc"), 0u);
  EXPECT_EQ(Ocorrencias(Salvo(c), "<cteProc"), 0u);
}

}  // namespace
}  // namespace cte
