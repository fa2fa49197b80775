/*
 * Exercises the look-up that turns a document model, state, environment, service and version into
 * a web service address, using a section-based table. Requests go through the fixture's Buscar,
 * which flattens success and failure into one string, so a test can compare an address or an error
 * text the same way. The table comes from the built-in resource, from text set by the test or from
 * a file on disk. Expected values are either literals or derived at run time by Python scripts
 * that parse an address list and the built-in table independently.
 */
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <tuple>

#include "ComponenteTeste.h"
#include "TestSupport.h"
#include "dfe/ZefoDFe.h"
#include "fiscal/DFeException.h"
#include "platform/rtl/Text.h"
#include "resources/Resources.h"
#include "tests/support/PythonOracle.h"
#include "tests/support/TestSupport.h"

namespace dfe {
namespace {

using fiscal::taHomologacao;
using fiscal::taProducao;
using teste::DFeTeste;

const char* const kEstados[] = {"AC", "AL", "AM", "AP", "BA", "CE", "DF", "ES", "GO",
                                "MA", "MG", "MS", "MT", "PA", "PB", "PE", "PI", "PR",
                                "RJ", "RN", "RO", "RR", "RS", "SC", "SE", "SP", "TO"};

// GoogleTest builds a new fixture for each test, so a table, path or resource name set on the
// component in one test does not carry over to the next.
struct Tabela : ::testing::Test {
  std::unique_ptr<DFeTeste> dfe = CriarComponente<DFeTeste>();

  // The message raised by a look-up, or the URL and version found.
  std::string Buscar(const std::string& modelo, const std::string& uf, fiscal::TpcnTipoAmbiente amb,
                     const std::string& servico, double& versao) {
    std::string url;
    try {
      // versao goes in as the requested version and comes back as the one found; the failing cases
      // below expect it unchanged. Only EZefoDFeException becomes text, so another kind of
      // exception escapes and fails the test.
      dfe->LerServicoDeParams(modelo, uf, amb, servico, versao, url);
    } catch (const fiscal::EZefoDFeException& e) {
      return std::string("ERRO: ") + e.what();
    }
    return url;
  }
  std::string Buscar(const std::string& modelo, const std::string& uf, fiscal::TpcnTipoAmbiente amb,
                     const std::string& servico) {
    // For callers that don't check the version: 3.00 is requested and the version found is
    // dropped.
    double versao = 3.00;
    return Buscar(modelo, uf, amb, servico, versao);
  }
  void UsarTabela(const std::string& texto) {
    dfe->Configuracoes().WebServices().Params().SetText(texto);
  }
};

TEST_F(Tabela, AStateWithoutItsOwnServersUsesTheVirtualAuthoriser) {
  double versao = 3.00;
  EXPECT_EQ(Buscar("CTe", "AC", taProducao, "CTeRecepcao", versao),
            "https://cte.svrs.rs.gov.br/ws/cterecepcao/CteRecepcao.asmx");
  EXPECT_DOUBLE_EQ(versao, 3.00);
  // CT-e OS: its own section, then the CT-e section of the state, then the authoriser's.
  versao = 3.00;
  EXPECT_EQ(Buscar("CTeOS", "AC", taHomologacao, "CTeRecepcaoOS", versao),
            "https://cte-homologacao.svrs.rs.gov.br/ws/cterecepcaoos/cterecepcaoos.asmx");
  EXPECT_DOUBLE_EQ(versao, 3.00);
  // The call overwrites versao, so the request is set again before changing service.
  versao = 1.00;
  EXPECT_EQ(Buscar("CTe", "AN", taHomologacao, "CTeDistribuicaoDFe", versao),
            "https://hom1.cte.fazenda.gov.br/CTeDistribuicaoDFe/CTeDistribuicaoDFe.asmx");
  EXPECT_EQ(Buscar("CTe", "AN", taProducao, "CTeDistribuicaoDFe", versao),
            "https://www1.cte.fazenda.gov.br/CTeDistribuicaoDFe/CTeDistribuicaoDFe.asmx");
}

// Every state, place and environment against the authorities' list: the address of the
// authoriser that serves it, or the message for a service it has no address for.
TEST_F(Tabela, EveryPlaceGivesTheReferenceAddressOfItsAuthoriser) {
  const std::string lista = teste::Compartilhado("reference/sefaz-cte-3.00-addresses.xml");
  EXIGIR_COMPARTILHADO(lista);
  // Each address is printed as four fields separated by blanks (place, P or H, element, address),
  // which the extraction loop below reads back in that order.
  const std::string saida = testsupport::RunPython(R"(
import sys, xml.etree.ElementTree as ET
for uf in ET.parse(sys.argv[1] if len(sys.argv) > 1 else sys.stdin).getroot().findall("UF"):
    for amb, tag in (("P", "producao"), ("H", "homologacao")):
        for e in uf.find(tag):
            print(uf.findtext("sigla"), amb, e.tag, (e.text or "").strip())
)",
                                                   teste::LerArquivo(lista));
  // (place of the list, environment, element) -> address
  std::map<std::tuple<std::string, std::string, std::string>, std::string> ref;
  std::istringstream in(saida);
  std::string lugar, amb, elemento, url;
  while (in >> lugar >> amb >> elemento >> url) ref[{lugar, amb, elemento}] = url;
  // With an empty map every expected value below would turn into an error text, so a list that was
  // not parsed stops the test here.
  ASSERT_GT(ref.size(), 100u);

  // Service name used in the look-up, then the element name in the list. The map compares keys
  // exactly, so differences in case matter, and RecepcaoEvento has a different name altogether.
  const std::pair<const char*, const char*> servicos[] = {
      {"CTeRecepcao", "CteRecepcao"},           {"CTeRetRecepcao", "CteRetRecepcao"},
      {"CTeInutilizacao", "CteInutilizacao"},   {"CTeConsultaProtocolo", "CteConsultaProtocolo"},
      {"CTeStatusServico", "CteStatusServico"}, {"CTeConsultaCadastro", "CTeConsultaCadastro"},
      {"RecepcaoEvento", "CteRecepcaoEvento"},  {"CTeRecepcaoOS", "CteRecepcaoOS"},
  };
  std::vector<std::string> lugares(std::begin(kEstados), std::end(kEstados));
  lugares.insert(lugares.end(), {"SVRS", "SVC-RS", "SVC-SP"});
  int comparados = 0;
  for (const std::string& l : lugares) {
    // The list's place and the section that ends the redirections.
    std::string fonte = l, fim = l;
    // The two contingency places share another place's addresses but keep their own section. A
    // service missing for SVC-RS in production is therefore searched in the list under SVRS, while
    // the expected message names CTe_SVC-RS_P.
    if (l == "SVC-RS") fonte = "SVRS";
    if (l == "SVC-SP") fonte = "SVSP";
    // AP, PE and RR are served by SP. Any other two-letter state outside the six that have their
    // own servers goes to SVRS, so AC expects the SVRS address, or a message naming CTe_SVRS_P. SP
    // itself matches neither branch and keeps its own name.
    if (l == "AP" || l == "PE" || l == "RR")
      fonte = fim = "SP";
    else if (l.size() == 2 && std::string("MG MS MT PR RS SP").find(l) == std::string::npos)
      fonte = fim = "SVRS";
    for (const char* a : {"P", "H"}) {
      const auto ambiente = std::string(a) == "P" ? taProducao : taHomologacao;
      for (const auto& [servico, elem] : servicos) {
        // Both models expect the same result, and even for CTeOS the message names a CTe_ section,
        // because the search ends in the CT-e sections.
        for (const char* modelo : {"CTe", "CTeOS"}) {
          SCOPED_TRACE(std::string(modelo) + " " + l + " " + a + " " + servico);
          const auto it = ref.find({fonte, a, elem});
          const std::string esperado = it != ref.end()
                                           ? it->second
                                           : "ERRO: URL para o serviço \"" + std::string(servico) +
                                                 "\" não encontrada na sessão \"CTe_" + fim + "_" +
                                                 a + "\" no arquivo \"ZefoCTeServicos\"";
          EXPECT_EQ(Buscar(modelo, l, ambiente, servico), esperado);
          ++comparados;
        }
      }
    }
  }
  // 27 states plus 3 authorisers, 2 environments, 8 services and 2 models make 960 comparisons; a
  // shortened list would otherwise pass unnoticed.
  EXPECT_EQ(comparados, 30 * 2 * 8 * 2);
}

TEST_F(Tabela, ThePythonIniReaderSeesTheSameTable) {
  const auto recurso = resources::AcharRecurso("ZEFOCTESERVICOS");
  ASSERT_TRUE(recurso);
  // Setting optionxform to str keeps the case of the keys, which configparser would otherwise
  // lower. Strict mode raises an error on a repeated section or key, and turning interpolation off
  // leaves percent signs alone.
  const std::string saida = testsupport::RunPython(R"(
import configparser, sys
c = configparser.ConfigParser(interpolation=None, strict=True)
c.optionxform = str
c.read_string(sys.stdin.read())
print(len(c.sections()))
for s in c.sections():
    print(s + ":" + ",".join(k + "=" + v for k, v in c[s].items()))
)",
                                                   std::string(*recurso));
  dfe->CarregarTabelaServicos();
  rtl::TMemIniFile ini;
  ini.SetText(*recurso);
  // Rebuilds the script's output exactly: the section count, then one line per section with its
  // keys in file order, so a difference in order, case or value shows up.
  std::string esperado = std::to_string(ini.ReadSections().size()) + "\n";
  for (const std::string& s : ini.ReadSections()) {
    esperado += s + ":";
    bool primeiro = true;
    for (const std::string& k : ini.ReadSection(s)) {
      esperado += (primeiro ? "" : ",") + k + "=" + ini.ReadString(s, k, "");
      primeiro = false;
    }
    esperado += "\n";
  }
  EXPECT_EQ(saida, esperado);
  EXPECT_EQ(saida.substr(0, 4), "122\n");
  // The first line break must be CR followed directly by LF. If neither is present the difference
  // is 0, and a lone LF or CR gives a huge unsigned number, so those fail too.
  EXPECT_EQ(recurso->find('\n') - recurso->find('\r'), 1u);
}

TEST_F(Tabela, VersionsAndRedirections) {
  // XX has an empty address, which counts as not found and sends the search on through Usar. A and
  // B point at each other, with the way back in lower case, so the circle is only caught if
  // section names are compared without regard to case.
  UsarTabela(
      "[CTe_XX_P]\nUsar=CTe_YY_P\nCTeConsultaCadastro_3.00=\n"
      "[CTe_YY_P]\nCTeRecepcao_2.00=u200\nCTeRecepcao_3.00=u300\nCTeStatusServico=semversao\n"
      "CTeConsultaCadastro_3.00=cad\n"
      "[CTe_A_P]\nUsar=CTe_B_P\n[CTe_B_P]\nUsar=cte_a_p\n"
      "[CTe_ZZ_P]\nUsar=ZZ_P\n[ZZ_P]\nUsar=CTe_FIM_P\n[CTe_FIM_P]\nCTeRecepcao_3.00=curto\n"
      "[CTe_QQ_P]\nUsar=CTe_NADA_P\n");
  // pedida is the version requested and versao the one expected afterwards. The highest version
  // not above the request wins: with 2.00 and 3.00 in the table, 3.10 gives 3.00 and 2.50 gives
  // 2.00, while 1.00 finds nothing. A key without a version yields 0.
  struct Caso {
    const char* uf;
    const char* servico;
    double pedida;
    std::string resultado;
    double versao;
  } casos[] = {
      {"YY", "CTeRecepcao", 3.10, "u300", 3.00},
      {"YY", "CTeRecepcao", 2.50, "u200", 2.00},
      {"YY", "CTeStatusServico", 3.00, "semversao", 0},
      {"XX", "CTeConsultaCadastro", 3.00, "cad", 3.00},
      {"XX", "CTeRecepcao", 1.00,
       "ERRO: URL para o serviço \"CTeRecepcao\" não encontrada na sessão \"CTe_YY_P\" no "
       "arquivo \"ZefoCTeServicos\"",
       1.00},
      {"A", "CTeRecepcao", 3.00,
       "ERRO: Redirecionamento circular detectado: Sessão \"cte_a_p\" no arquivo "
       "\"ZefoCTeServicos\"",
       3.00},
      // A section whose name is part of a visited one's is no circle.
      {"ZZ", "CTeRecepcao", 3.00, "curto", 3.00},
      {"QQ", "CTeRecepcao", 3.00,
       "ERRO: Sessão \"CTe_NADA_P\", não encontrada no arquivo \"ZefoCTeServicos\"", 3.00},
      {"KK", "CTeRecepcao", 3.00,
       "ERRO: Sessão \"CTe_KK_P\", não encontrada no arquivo \"ZefoCTeServicos\"", 3.00},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(std::string(c.uf) + " " + c.servico);
    double versao = c.pedida;
    EXPECT_EQ(Buscar("CTe", c.uf, taProducao, c.servico, versao), c.resultado);
    EXPECT_DOUBLE_EQ(versao, c.versao);
  }
  // This table has no section for SP, so getting these messages instead of the missing section one
  // shows that empty arguments are rejected first.
  EXPECT_EQ(Buscar("", "SP", taProducao, "CTeRecepcao"), "ERRO: ModeloDFe não pode ser vazio");
  EXPECT_EQ(Buscar("CTe", "", taProducao, "CTeRecepcao"), "ERRO: UF não pode ser vazia");
}

TEST_F(Tabela, AFileAtIniServicosReplacesTheBuiltInTable) {
  testsupport::ScratchDir dir;
  teste::GravarArquivo(dir / "tabela.ini", "[CTe_SP_P]\r\nCTeRecepcao_3.00=https://arquivo\r\n");
  dfe->Configuracoes().Arquivos().SetIniServicos(dir / "tabela.ini");
  EXPECT_EQ(Buscar("CTe", "SP", taProducao, "CTeRecepcao"), "https://arquivo");
  // AC resolves with the built-in table, so this error shows that the file replaces that table and
  // is not merged with it. The message still gives the resource's name.
  EXPECT_EQ(Buscar("CTe", "AC", taProducao, "CTeRecepcao"),
            "ERRO: Sessão \"CTe_AC_P\", não encontrada no arquivo \"ZefoCTeServicos\"");
  // Loaded once: the file changing afterwards has no effect until the table is reloaded.
  teste::GravarArquivo(dir / "tabela.ini", "[CTe_SP_P]\r\nCTeRecepcao_3.00=https://nova\r\n");
  EXPECT_EQ(Buscar("CTe", "SP", taProducao, "CTeRecepcao"), "https://arquivo");
  // The text already held has to be emptied and the load called explicitly before the new file
  // content is seen.
  dfe->Configuracoes().WebServices().Params().Clear();
  dfe->CarregarTabelaServicos(false);
  EXPECT_EQ(Buscar("CTe", "SP", taProducao, "CTeRecepcao"), "https://nova");
}

TEST_F(Tabela, AMissingResourceIsReportedByName) {
  // With no file configured the load turns to ResourceName, and a name that matches no resource
  // makes it throw.
  dfe->Configuracoes().Arquivos().SetIniServicos("");
  dfe->Configuracoes().WebServices().ResourceName = "Inexistente";
  EXPECT_THROW(dfe->CarregarTabelaServicos(), rtl::EResNotFound);
}

TEST_F(Tabela, TheSchemaFolderSettlesTheVersion) {
  testsupport::ScratchDir dir;
  // The version is taken from the file name, as the content carries none.
  teste::GravarArquivo(dir / "consStatServCTe_v2.00.xsd", "<xs:schema/>");
  dfe->Configuracoes().Arquivos().SetPathSchemas(dir.Path().string());
  // Links the service to the prefix of its schema file. The request for 4.00 then settles on 2.00,
  // the only version in the folder, and the address returned is the one for that version.
  dfe->schemaDoServico = {"CTeStatusServico", "consStatServCTe"};
  EXPECT_DOUBLE_EQ(dfe->LerVersaoDeParams("CTe", "SP", taProducao, "CTeStatusServico", 4.00), 2.00);
  EXPECT_EQ(dfe->LerURLDeParams("CTe", "SP", taProducao, "CTeStatusServico", 4.00),
            "https://nfe.fazenda.sp.gov.br/cteWEB/services/cteStatusServico.asmx");
}

}  // namespace
}  // namespace dfe
