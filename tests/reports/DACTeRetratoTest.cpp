// The A4 DACTE as a reader sees it: each document of the table is exported once as PDF, and
// poppler's text extraction and zbar's barcode reader (oracles of their own) check the bands
// that must print, the ones that must not, and both barcodes.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "cte/ZefoCTe.h"
#include "fiscal/DFeUtil.h"
#include "fiscal/TextUtil.h"
#include "reports/DACTeRLRetrato.h"
#include "tests/reports/DocumentosTeste.h"
#include "tests/support/TestSupport.h"

namespace reports {
namespace {

using testsupport::Quote;
using testsupport::RunCommand;

// The settings a case may vary. The defaults describe a plain print with no logo and the receipt
// stub at the header, and Exportar fixes everything else, so a case that leaves this empty
// exercises only its document.
struct Opcoes {
  bool cancelada = false;
  bool epec = false;
  bool resumo = false;
  fiscal::TPosRecibo recibo = fiscal::prCabecalho;
  std::string logo;
};

// Single route to the PDF, so cases differ only in the document and in Opcoes. The contact, site,
// system and operator texts passed here are also expected by the rodoviario_300 case; changing one
// means changing both.
void Exportar(const fiscal::TCTe& cte, const std::string& arquivo, const Opcoes& o = {}) {
  TfrmDACTeRL::SavePDF(&TfrmDACTeRLRetrato::Criar, nullptr, arquivo, &cte, o.logo,
                       "contato@modelo.com.br", false, false, "", o.resumo, "", false, 1,
                       "TrelmCTe", "www.modelo.com.br", "OPERADOR", 0.8, 0.8, 0.6, 0.51, o.recibo,
                       o.cancelada, o.epec);
}

// The trailing dash sends the extraction to standard output, and -layout keeps columns side by
// side, so two texts on one printed line come out on one text line. A failed command is recorded
// but does not stop the test: the output is then whatever was captured, and with an empty one only
// the checks for expected texts would fail, not those for absent ones.
std::string Texto(const std::string& pdf) {
  auto r = RunCommand("pdftotext -layout " + Quote(pdf) + " -", testsupport::Stderr::Discard);
  EXPECT_EQ(r.status, 0) << pdf;
  return r.output;
}

// Every barcode zbar finds in the upper half of page 1 (where the header lies), at a resolution
// where one bar module is three pixels or more.
std::vector<std::string> Barras(const testsupport::ScratchDir& pasta, const std::string& pdf) {
  const std::string png = pasta / "pagina";
  // A4 at 200 dpi is about 1654 x 2339 pixels, so a height of 1170 keeps the upper half.
  // -singlefile drops the page number from the name, which is why pagina.png can be read back.
  // --raw removes the symbology prefix so that a result equals the bare key, and all symbologies
  // but Code 128 are switched off. The exit status is left unchecked because zbarimg also reports
  // an error when it finds nothing; the list is then empty and the test's own checks fail.
  auto r = RunCommand("pdftoppm -png -r 200 -W 1654 -H 1170 -f 1 -l 1 -singlefile " + Quote(pdf) +
                          " " + Quote(png) + " && zbarimg --raw -q -Sdisable -Scode128.enable " +
                          Quote(png + ".png"),
                      testsupport::Stderr::Discard);
  std::vector<std::string> lidas;
  size_t inicio = 0;
  while (inicio < r.output.size()) {
    // One barcode per line. With "A\nB" the first round takes A and moves to index 2; the second
    // finds no newline, takes the end (3) as the limit, stores B and leaves the loop at 4. Empty
    // lines are skipped, so they never count as barcodes.
    size_t fim = r.output.find('\n', inicio);
    if (fim == std::string::npos) fim = r.output.size();
    if (fim > inicio) lidas.push_back(r.output.substr(inicio, fim - inicio));
    inicio = fim + 1;
  }
  return lidas;
}

int Paginas(const std::string& pdf) {
  auto r = RunCommand("pdfinfo " + Quote(pdf), testsupport::Stderr::Discard);
  const size_t p = r.output.find("Pages:");
  // The 6 is the length of "Pages:"; stoi skips the blanks that follow and stops at the line end.
  // Without the label the result is -1, which no page count equals, so the caller's check fails
  // instead of an exception being thrown.
  return p == std::string::npos ? -1 : std::stoi(r.output.substr(p + 6));
}

// Lets a row of the table name only the options it changes, inside one expression, while the
// others keep their defaults.
Opcoes Com(std::function<void(Opcoes&)> ajustar) {
  Opcoes o;
  ajustar(o);
  return o;
}

// ---- the table of documents ----------------------------------------------------------------

struct Caso {
  // Becomes the last part of the gtest name, so it must be unique in the table and hold only ASCII
  // letters, digits and underscores.
  const char* nome;
  // Applied to a freshly built road document, so a case states only its difference from that. It
  // must hold a function even when there is nothing to change, since calling an empty
  // std::function throws.
  std::function<void(fiscal::TCTe&)> preparar;
  Opcoes opcoes;
  // Looked up as exact bytes, case and accents included, anywhere in the extracted text. Order and
  // position on the page are not checked, and an entry must lie within one extracted line.
  std::vector<std::string> presentes;
  // Also a substring search, so an entry must not be part of something the document rightly prints
  // elsewhere.
  std::vector<std::string> ausentes;
};

// Titles of bands that only some documents print.
const char* kAereo = "INFORMAÇÕES ESPECÍFICAS DO MODAL AÉREO";
const char* kAquav = "DADOS ESPECÍFICOS DO MODAL AQUAVIÁRIO";
// This is also the beginning of the title with "- LOTAÇÃO" that rodoviario_200_lotacao expects, so
// that case cannot list it as absent.
const char* kRodo3 = "DADOS ESPECÍFICOS DO MODAL RODOVIÁRIO";
const char* kVeiculos = "IDENTIFICAÇÃO DO CONJ. TRANSPORTADOR";
const char* kFluxo = "PREVISÃO DO FLUXO DA CARGA";
const char* kSeguro = "SEGURO DA VIAGEM";
const char* kServicoOS = "INFORMAÇÕES DA PRESTAÇÃO DO SERVIÇO";
const char* kComplemento = "CT-e COMPLEMENTADO";
const char* kDocumentos = "DOCUMENTOS ORIGINÁRIOS";
const char* kCarga = "PRODUTO PREDOMINANTE";
const char* kPerigosos = "INFORMAÇÕES SOBRE OS PRODUTOS PERIGOSOS";
const char* kVeicNovos = "INFORMAÇÕES SOBRE OS VEÍCULOS NOVOS TRANSPORTADOS";
const char* kReciboAereo = "EXPEDIDOR / REMETENTE";
const char* kAssinatura = "ASSINATURA / CARIMBO";
const char* kFederais = "VALOR DO IMPOSTO DE RENDA";

// gcc 12 at -O3 loses track of the default-initialised `logo` string of the brace-initialised
// cases and reports it as maybe uninitialised; the cases are sound.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
// Runs while gtest registers the suite, before any test body; the preparar functions are only
// stored here and run later, each on its own document. The rows are therefore independent of their
// order.
std::vector<Caso> Casos() {
  using namespace reports::teste;
  std::vector<Caso> casos;
  // The base document unchanged, which is why it has the longest lists. Some entries work in
  // pairs: "RUA DAS CARGAS" must print while "RUA DAS CARGAS, 0" must not, so a street without a
  // number may not gain a zero.
  casos.push_back({"rodoviario_300",
                   [](fiscal::TCTe&) {},
                   {},
                   {"DACTE",
                    "RODOVIÁRIO",
                    "000.000.123",
                    "05/03/2024 14:07:09",
                    "PESO BRUTO (Kg)",
                    "2.500,0000",
                    "2.600,0000",
                    "12,7500",
                    "TAMBORES",
                    "200,0000 LT",
                    "98.765,43",
                    "COMP01",
                    "COMP12",
                    "COMP13",
                    "120,25",
                    "1.234,56",
                    "PROTOCOLO DE AUTORIZAÇÃO DE USO",
                    "135240000012345",
                    "PRIMEIRA OBSERVACAO",
                    "SEGUNDA OBSERVACAO",
                    "PEDIDO: PED-42",
                    "FISCO LINHA 2",
                    "RUA DAS CARGAS",
                    kRodo3,
                    "12345678",
                    "09/03/2024",
                    kAssinatura,
                    "SAO PAULO - SP - 3550308",
                    "Consulta de autenticidade",
                    "Autorizadora, ou em",
                    "TrelmCTe - OPERADOR",
                    "INDICADOR DO CT-E GLOBALIZADO",
                    "NÃO",
                    "NF-E 000001001",
                    "CT-E",
                    "111222333444",
                    "REMETENTE INDUSTRIA SA",
                    "EXPEDIDOR LOGISTICA LTDA",
                    "RECEBEDOR ARMAZENS SA",
                    "SITE: www.modelo.com.br",
                    "E-MAIL: contato@modelo.com.br",
                    "CFOP - NATUREZA"},
                   {", -",           "LOTAÇÃO",           "CIOT",        kAereo,
                    kAquav,          kVeiculos,           kFluxo,        kSeguro,
                    kServicoOS,      kComplemento,        kPerigosos,    kVeicNovos,
                    kReciboAereo,    "CT-e CANCELADO",    "HOMOLOGAÇÃO", "NÃO ENVIADO",
                    "DADOS DO CT-E", "RUA DAS CARGAS, 0", kFederais,     "Contingência"}});
  // The air stub has its own titles: kReciboAereo is expected here and kAssinatura refused, the
  // reverse of the road case.
  casos.push_back(
      {"aereo",
       [](fiscal::TCTe& c) { TornarAereo(c); },
       {},
       {kAereo, "0000000123", "1.500,50", "57712345678", "RETIRAR NO TERMINAL 2", kFluxo, "GRU",
        "BSB", "GIG", kReciboAereo, "DESTINATÁRIO / RECEBEDOR", "Aeronáutica", "AÉREO",
        // page 1 bands that the engine moved to a page of its own still print
        "USO EXCLUSIVO DO EMISSOR DO CT-E", "FISCO LINHA 2"},
       {kRodo3, kAquav, kAssinatura, kSeguro}});
  casos.push_back({"aquaviario",
                   [](fiscal::TCTe& c) { TornarAquaviario(c); },
                   {},
                   {kAquav, "SANTOS", "MANAUS", "NAVIO ESPERANCA", "5.000,00", "1.250,75",
                    "CABOTAGEM", "NORTE", "BALSA1/BALSA2"},
                   {kRodo3, kAereo, kFluxo}});
  casos.push_back({"ferroviario",
                   [](fiscal::TCTe& c) { TornarFerroviario(c); },
                   {},
                   {"FERROVIÁRIO", kDocumentos},
                   {kRodo3, kAereo, kAquav, kSeguro}});
  casos.push_back({"dutoviario",
                   [](fiscal::TCTe& c) { TornarDutoviario(c); },
                   {},
                   {"DUTOVIÁRIO", kDocumentos},
                   {kRodo3, kAereo, kAquav, kSeguro}});
  casos.push_back({"multimodal",
                   [](fiscal::TCTe& c) { TornarMultimodal(c); },
                   {},
                   {"MULTIMODAL", kSeguro, "SEGURADORA BOA VIAGEM", "APOLICE-77", "Emitente"},
                   {kRodo3, kAereo, kFluxo}});
  casos.push_back(
      {"rodoviario_200_lotacao",
       [](fiscal::TCTe& c) { TornarRodoviario200Lotacao(c); },
       {},
       {"DADOS ESPECÍFICOS DO MODAL RODOVIÁRIO - LOTAÇÃO", kVeiculos, "Tração", "Reboque",
        "TRA1234", "REB5678", "RNTRC-T", "11.222.333/0001-81", "COMPRA-1", "JOSE MOTORISTA",
        "123.456.789-09", "L001/L002/L003/", "CIOT-555", "SIM", "08/03/2024", "TOMADOR DO SERVIÇO",
        "FORMA DE PAGAMENTO", "APOLICE-77", "AVERB-88"},
       {"INDICADOR DO CT-E GLOBALIZADO"}});
  casos.push_back({"cte_os",
                   [](fiscal::TCTe& c) { TornarCTeOS(c); },
                   {},
                   {"CT-E OS", kServicoOS, "TRANSPORTE DE PASSAGEIROS", "INÍCIO DA PRESTAÇÃO",
                    "MG - ES", "TOMADOR DO FRETAMENTO LTDA", kFederais, "11,11", "55,55", kSeguro,
                    "TERMO AUTORIZAÇÃO DE FRETAMENTO", "TAF123456789", "REG987", "ABC1D23",
                    "RENAVAM DO VEÍCULO", "12345678000195",
                    "CÓDIGO FISCAL DE OPERAÇÕES E PRESTAÇÕES", "5353 - PRESTACAO"},
                   {kDocumentos, kCarga, "ORIGEM DA PRESTAÇÃO", "REMETENTE INDUSTRIA",
                    "INDICADOR DO CT-E GLOBALIZADO", "ATENDE À LEGISLAÇÃO"}});
  // The layout of a CT-e OS may leave its route out: both ends print empty, not a town code 0.
  casos.push_back({"cte_os_sem_trajeto",
                   [](fiscal::TCTe& c) {
                     TornarCTeOS(c);
                     fiscal::TIde& ide = c.ide();
                     // "MG - ES" is still expected after both end states are emptied, so that text
                     // has to come from other data of the document. The absent entries catch a
                     // zero town code printed as digits and separators left between empty values.
                     ide.cMunIni = ide.cMunFim = 0;
                     ide.xMunIni = ide.xMunFim = ide.UFIni = ide.UFFim = "";
                   },
                   {},
                   {"CT-E OS", "INÍCIO DA PRESTAÇÃO", "TÉRMINO DA PRESTAÇÃO", "MG - ES"},
                   {" - 000", "- - "}});
  // "COMPLEMENTO" is not contained in "CT-e COMPLEMENTADO", so the two entries check two different
  // texts.
  casos.push_back(
      {"complemento",
       [](fiscal::TCTe& c) { TornarComplemento(c); },
       {},
       {kComplemento, "35240312345678000195570010000001001123456780", kDocumentos, "COMPLEMENTO"},
       {kCarga, kRodo3}});
  casos.push_back({"substituto",
                   [](fiscal::TCTe& c) { TornarSubstituto(c); },
                   {},
                   {kCarga, kDocumentos, "SUBSTITUTO"},
                   {kComplemento, kRodo3, kAssinatura}});
  casos.push_back(
      {"homologacao_cancelado",
       [](fiscal::TCTe& c) {
         // With both conditions set, the homologation mark is expected in place of the cancelled
         // one, while the protocol title still follows cStat.
         c.ide().tpAmb = fiscal::taHomologacao;
         c.procCTe().cStat = 101;
       },
       {},
       {"AMBIENTE DE HOMOLOGAÇÃO - SEM VALOR FISCAL", "PROTOCOLO DE HOMOLOGAÇÃO DE CANCELAMENTO"},
       {"CT-e CANCELADO"}});
  // The absent entry is "HOMOLOGAÇÃO - SEM" and not the bare word, because the protocol title
  // expected here contains "HOMOLOGAÇÃO" itself.
  casos.push_back({"cancelado",
                   [](fiscal::TCTe& c) { c.procCTe().cStat = 101; },
                   {},
                   {"CT-e CANCELADO", "PROTOCOLO DE HOMOLOGAÇÃO DE CANCELAMENTO"},
                   {"HOMOLOGAÇÃO - SEM"}});
  // Only the option says cancelled; cStat is untouched, so the mark prints while the protocol
  // title stays that of an authorisation.
  casos.push_back({"cancelado_pela_opcao",
                   [](fiscal::TCTe&) {},
                   Com([](Opcoes& o) { o.cancelada = true; }),
                   {"CT-e CANCELADO", "PROTOCOLO DE AUTORIZAÇÃO DE USO"},
                   {}});
  casos.push_back({"denegado",
                   [](fiscal::TCTe& c) { c.procCTe().cStat = 110; },
                   {},
                   {"CT-e DENEGADO", "PROTOCOLO DE DENEGAÇÃO DE USO"},
                   {}});
  casos.push_back({"rejeitado",
                   [](fiscal::TCTe& c) {
                     // The reason text must appear as given in xMotivo, beside the neutral
                     // protocol title.
                     c.procCTe().cStat = 204;
                     c.procCTe().xMotivo = "Rejeicao: Duplicidade de CT-e";
                   },
                   {},
                   {"Rejeicao: Duplicidade de CT-e", "Nº PROTOCOLO"},
                   {"PROTOCOLO DE AUTORIZAÇÃO"}});
  // Lack of a protocol alone does not bring up the contingency box; compare fsda_nao_enviado,
  // where the emission type differs as well.
  casos.push_back({"nao_enviado",
                   [](fiscal::TCTe& c) { SemProtocolo(c); },
                   {},
                   {"CT-E NÃO ENVIADO PARA SEFAZ", "Nº PROTOCOLO", "Consulta de autenticidade"},
                   {"DADOS DO CT-E", "Contingência"}});
  casos.push_back({"fsda_nao_enviado",
                   [](fiscal::TCTe& c) {
                     // The emission type is one of the digits of the access key, so the key is
                     // rebuilt after tpEmis changes; otherwise the document would carry a key that
                     // contradicts it.
                     c.ide().tpEmis = fiscal::teFSDA;
                     teste::AtualizarChave(c);
                     SemProtocolo(c);
                   },
                   {},
                   {"CT-E NÃO ENVIADO PARA SEFAZ", "DADOS DO CT-E",
                    "DACTE em Contingência - Impresso em decorrência de problemas técnicos.",
                    "Autorizadora, ou em"},
                   {"Consulta de autenticidade", "PROTOCOLO DE AUTORIZAÇÃO"}});
  casos.push_back({"dpec_epec_recebida",
                   [](fiscal::TCTe& c) {
                     // As in the FS-DA case, the key must follow the new tpEmis. The contingency
                     // box is expected again, but with the EPEC notice instead of the contingency
                     // sentence.
                     c.ide().tpEmis = fiscal::teDPEC;
                     teste::AtualizarChave(c);
                   },
                   Com([](Opcoes& o) { o.epec = true; }),
                   {"DADOS DO CT-E", "EPEC regularmente recebida pela Receita Federal do Brasil"},
                   {"Consulta de autenticidade", "Contingência"}});
  casos.push_back({"recibo_no_rodape_com_resumo",
                   [](fiscal::TCTe&) {},
                   Com([](Opcoes& o) {
                     // The two settings are tried together. The text search proves that stub and
                     // summary print, not where they stand on the page.
                     o.resumo = true;
                     o.recibo = fiscal::prRodape;
                   }),
                   // The extraction makes one blank of the two around the taker's dash.
                   {kAssinatura, "EMIT: TRANSPORTADORA MODELO LTDA - EMISSÃO: 05/03/2024",
                    "TOMADOR: REMETENTE INDUSTRIA SA - VALOR A RECEBER: R$ 1.234,56"},
                   {}});
  return casos;
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of Caso. Without
// it a failure would show the raw bytes of the case instead of its name.
void PrintTo(const Caso& caso, std::ostream* os) {
  *os << caso.nome;
}

class DACTeRetrato : public ::testing::TestWithParam<Caso> {};

// Builds the document, exports it once, then reads that one PDF as text, as a page count and as
// barcodes. The change must come before the export, and the expected keys are taken from the same
// changed document.
TEST_P(DACTeRetrato, PrintsTheBandsOfItsKindAndBothBarcodesRead) {
  const Caso& caso = GetParam();
  testsupport::ScratchDir pasta;
  auto cte = teste::CTeRodoviario();
  caso.preparar(*cte);
  const std::string pdf = pasta / "dacte.pdf";
  Exportar(*cte, pdf, caso.opcoes);
  const std::string texto = Texto(pdf);
  // EXPECT rather than ASSERT, so one run reports every missing or unwanted text of the case, each
  // named in its message.
  for (const auto& s : caso.presentes) EXPECT_NE(texto.find(s), std::string::npos) << s;
  for (const auto& s : caso.ausentes) EXPECT_EQ(texto.find(s), std::string::npos) << s;
  // Every document of the table, the air one with its stub included, fits one sheet.
  EXPECT_EQ(Paginas(pdf), 1);

  // The key barcode always reads; the contingency one reads whenever the box shows it.
  const std::vector<std::string> barras = Barras(pasta, pdf);
  const std::string chave = teste::Chave(*cte);
  EXPECT_NE(std::find(barras.begin(), barras.end(), chave), barras.end()) << chave;
  // Decided from the printed page, not from tpEmis. That the box shows when it should is held by
  // the table: fsda_nao_enviado and dpec_epec_recebida require this title, rodoviario_300 and
  // nao_enviado forbid it.
  const bool contingencia = texto.find("DADOS DO CT-E") != std::string::npos;
  if (contingencia) {
    const std::string chaveContingencia = cte::TZefoCTe::GerarChaveContingencia(*cte);
    // Stops the test here, because an empty key would make the text search below succeed at
    // position 0.
    ASSERT_EQ(chaveContingencia.size(), 36u);
    EXPECT_NE(std::find(barras.begin(), barras.end(), chaveContingencia), barras.end());
    // The digits under the barcode are printed in groups, so the key is grouped the same way
    // before the search.
    EXPECT_NE(texto.find(fiscal::AgruparChaveAcesso(chaveContingencia)), std::string::npos);
    EXPECT_EQ(barras.size(), 2u);
  } else {
    // The exact count also catches a contingency barcode printed without its box, which would make
    // it 2.
    EXPECT_EQ(barras.size(), 1u);
  }
}

// The name function replaces gtest's running index, so a single case can be filtered by its name
// and keeps it when rows are added.
INSTANTIATE_TEST_SUITE_P(Documentos, DACTeRetrato, ::testing::ValuesIn(Casos()),
                         [](const auto& info) { return std::string(info.param.nome); });

}  // namespace
}  // namespace reports
