// Every text of the DACTE layouts and the event report stays inside its box: each document of the
// table is prepared, written as PDF, and poppler's word boxes (`pdftotext -bbox`, an oracle of
// its own) are checked against the rules the page draws (the prepared display list, the same
// items the PDF is drawn from): no word crosses a rule and no two words overlap. The same table
// checks what each document must and must not print, and how many sheets it takes. The key
// barcode is measured on poppler's 300 dpi rendering and read back by zbar.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "cte/EventoCTe.h"
#include "fiscal/DFeUtil.h"
#include "fiscal/FiscalEnums.h"
#include "platform/report/Render.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Text.h"
#include "reports/CTeDAEventoRL.h"
#include "reports/DACTeRLRetrato.h"
#include "reports/DACTeRLRetratoA5.h"
#include "tests/reports/DocumentosTeste.h"
#include "tests/support/TestSupport.h"

namespace reports {
namespace {

using testsupport::Quote;
using testsupport::RunCommand;

constexpr double kPt = report::kPointsPerPixel;
// A word's box as poppler reports it reaches a little past the glyphs; what is less than this
// (in pt) is no crossing.
constexpr double kFolga = 0.8;

struct Palavra {
  double x0, y0, x1, y1;
  std::string texto;
};

struct Regra {
  double x0, y0, x1, y1;  // a horizontal or vertical segment, pt
};

// An attribute's number in a line of `pdftotext -bbox` output.
double Atributo(const std::string& linha, const std::string& nome) {
  const size_t p = linha.find(nome + "=\"");
  return p == std::string::npos ? -1 : std::stod(linha.substr(p + nome.size() + 2));
}

// The words of each page, as `pdftotext -bbox` gives them (one element a line).
std::vector<std::vector<Palavra>> Palavras(const std::string& pdf) {
  auto r = RunCommand("pdftotext -bbox " + Quote(pdf) + " -", testsupport::Stderr::Discard);
  EXPECT_EQ(r.status, 0) << pdf;
  std::vector<std::vector<Palavra>> paginas;
  std::istringstream linhas(r.output);
  std::string linha;
  while (std::getline(linhas, linha)) {
    if (linha.find("<page ") != std::string::npos) paginas.emplace_back();
    const size_t inicio = linha.find("<word "), fim = linha.find("</word>");
    if (paginas.empty() || inicio == std::string::npos || fim == std::string::npos) continue;
    const size_t texto = linha.find('>', inicio) + 1;
    paginas.back().push_back({Atributo(linha, "xMin"), Atributo(linha, "yMin"),
                              Atributo(linha, "xMax"), Atributo(linha, "yMax"),
                              linha.substr(texto, fim - texto)});
  }
  return paginas;
}

// The rules a prepared page draws: lines and the sides of outlined boxes, in pt.
std::vector<Regra> Regras(const report::TPage& pagina) {
  std::vector<Regra> regras;
  for (const auto& item : pagina.Items) {
    if (const auto* l = std::get_if<report::TLineItem>(&item)) {
      if (l->PenWidth > 0)
        regras.push_back({std::min(l->X1, l->X2) * kPt, std::min(l->Y1, l->Y2) * kPt,
                          std::max(l->X1, l->X2) * kPt, std::max(l->Y1, l->Y2) * kPt});
    } else if (const auto* r = std::get_if<report::TRectItem>(&item)) {
      if (r->PenWidth <= 0) continue;
      const double h = r->PenWidth / 2;
      const double x0 = (r->Box.left + h) * kPt, x1 = (r->Box.Right() - h) * kPt;
      const double y0 = (r->Box.top + h) * kPt, y1 = (r->Box.Bottom() - h) * kPt;
      regras.push_back({x0, y0, x1, y0});
      regras.push_back({x0, y1, x1, y1});
      regras.push_back({x0, y0, x0, y1});
      regras.push_back({x1, y0, x1, y1});
    }
  }
  return regras;
}

bool Cruza(const Palavra& p, const Regra& r) {
  const double x0 = p.x0 + kFolga, x1 = p.x1 - kFolga, y0 = p.y0 + kFolga, y1 = p.y1 - kFolga;
  if (r.x0 == r.x1)  // vertical
    return r.x0 > x0 && r.x0 < x1 && std::max(r.y0, y0) < std::min(r.y1, y1);
  return r.y0 > y0 && r.y0 < y1 && std::max(r.x0, x0) < std::min(r.x1, x1);
}

bool Sobrepoe(const Palavra& a, const Palavra& b) {
  return std::min(a.x1, b.x1) - std::max(a.x0, b.x0) > kFolga &&
         std::min(a.y1, b.y1) - std::max(a.y0, b.y0) > kFolga;
}

// Every fault of a page, one a line; empty when every word keeps to its box.
std::string Falhas(const std::vector<Palavra>& palavras, const std::vector<Regra>& regras) {
  std::ostringstream falhas;
  for (size_t i = 0; i < palavras.size(); ++i) {
    const Palavra& p = palavras[i];
    for (const Regra& r : regras)
      if (Cruza(p, r)) {
        falhas << "'" << p.texto << "' at " << p.x0 << "," << p.y0 << " crosses the rule " << r.x0
               << "," << r.y0 << "-" << r.x1 << "," << r.y1 << "\n";
        break;
      }
    for (size_t k = i + 1; k < palavras.size(); ++k)
      if (Sobrepoe(p, palavras[k]))
        falhas << "'" << p.texto << "' overlaps '" << palavras[k].texto << "' at " << p.x0 << ","
               << p.y0 << "\n";
  }
  return falhas.str();
}

std::string Juntas(const std::vector<Palavra>& palavras) {
  std::string texto;
  for (const auto& p : palavras) texto += p.texto + " ";
  return texto;
}

// ---- the documents -----------------------------------------------------------------------

enum class Layout { A4, Compacto };

struct Caso {
  const char* nome;
  Layout layout;
  std::function<void(fiscal::TCTe&)> preparar;
  int folhas;                          // sheets the document takes
  std::vector<std::string> presentes;  // texts somewhere on the sheets
  std::vector<std::string> ausentes;
};

void LimparParte(fiscal::TEndereco& e) {
  for (auto* campo : {&e.xLgr, &e.nro, &e.xCpl, &e.xBairro, &e.xMun, &e.UF, &e.xPais})
    campo->clear();
  e.CEP = 0;
  e.cMun = 0;
  e.cPais = 0;
}

void SemRemetenteNemDestinatario(fiscal::TCTe& c) {
  for (auto* nome : {&c.rem().xNome, &c.rem().CNPJCPF, &c.rem().IE, &c.rem().fone, &c.dest().xNome,
                     &c.dest().CNPJCPF, &c.dest().IE, &c.dest().fone})
    nome->clear();
  LimparParte(c.rem().enderReme());
  LimparParte(c.dest().enderDest());
}

const char* kNomeLongo =
    "TRANSPORTADORA DE CARGAS FRACIONADAS E ENCOMENDAS EXPRESSAS DO INTERIOR PAULISTA E DA "
    "REGIAO METROPOLITANA LTDA";
const char* kRuaLonga =
    "AVENIDA DOUTOR PROFESSOR ENGENHEIRO JOAQUIM CAETANO DE ALBUQUERQUE CAVALCANTI FILHO";

void Longos(fiscal::TCTe& c) {
  c.emit().xNome = kNomeLongo;
  c.rem().xNome = kNomeLongo;
  auto& e = c.rem().enderReme();
  e.xLgr = kRuaLonga;
  e.xCpl = "BLOCO C GALPAO 14 DOCA 3";
  e.xBairro = "DISTRITO INDUSTRIAL DOUTOR HELIO VIEIRA DE CARVALHO";
  e.xMun = "SAO JOSE DO RIO PRETO";
  c.ide().toma03().Toma = fiscal::tmRemetente;
  auto& icms = c.imp().ICMS();
  icms.SituTrib = fiscal::cst60;
  icms.ICMS60().vBCSTRet = 1234.56;
  icms.ICMS60().pICMSSTRet = 12;
  icms.ICMS60().vICMSSTRet = 148.15;
}

// Every amount and quantity at the largest the layout allows: thirteen whole digits and two
// decimals for money, eleven and four for quantities, three and two for rates.
void ValoresMaximos(fiscal::TCTe& c) {
  constexpr double kDinheiro = 9999999999999.99;
  c.vPrest().vTPrest = kDinheiro;
  c.vPrest().vRec = kDinheiro;
  for (int i = 0; i < c.vPrest().Comp().Count(); ++i) c.vPrest().Comp()[i].vComp = kDinheiro;
  auto& icms = c.imp().ICMS();
  icms.SituTrib = fiscal::cst20;
  icms.ICMS20().pRedBC = 999.99;
  icms.ICMS20().vBC = kDinheiro;
  icms.ICMS20().pICMS = 999.99;
  icms.ICMS20().vICMS = kDinheiro;
  auto& carga = c.infCTeNorm().infCarga();
  carga.vCarga = kDinheiro;
  for (int i = 0; i < carga.infQ().Count(); ++i) carga.infQ()[i].qCarga = 99999999999.9999;
  // Tons are shown as kilograms, a thousand times more.
  carga.infQ()[0].cUnid = fiscal::uKG;
}

void VinteEUmComponentes(fiscal::TCTe& c) {
  auto& comps = c.vPrest().Comp();
  comps.Clear();
  for (int i = 1; i <= 21; ++i) {
    auto& comp = comps.Add();
    comp.xNome = "COMPONENTE " + std::to_string(i);
    comp.vComp = i;
  }
}

void DozeQuantidades(fiscal::TCTe& c) {
  auto& q = c.infCTeNorm().infCarga().infQ();
  for (int i = 0; i < 12; ++i) {
    auto& x = q.Add();
    x.cUnid = i % 2 ? fiscal::uUNIDADE : fiscal::uKG;
    x.tpMed = i % 2 ? "CAIXAS " + std::to_string(i) : "PESO AFERIDO";
    x.qCarga = 1000 + i;
  }
}

void ObservacoesLongas(fiscal::TCTe& c, int linhas) {
  std::string obs;
  for (int i = 1; i <= linhas; ++i)
    obs += "OBSERVACAO NUMERO " + std::to_string(i) +
           " DO EMITENTE SOBRE A ENTREGA E O RECEBIMENTO DA CARGA NO DESTINO;";
  c.Compl().xObs = obs;
}

void SemComplemento(fiscal::TCTe& c) {
  auto& e = c.dest().enderDest();
  e.xLgr = "AV 02";
  e.nro = "S/N";
  e.xCpl = "";
  e.xBairro = "DISTRITO INDUSTRIAL";
  auto& r = c.rem().enderReme();
  r.nro = "670";
  r.xCpl = "";
  r.xBairro = "JD OLIVEIRA";
}

std::vector<Caso> Casos() {
  using namespace reports::teste;
  auto aereo = [](fiscal::TCTe& c) {
    TornarAereo(c);
    c.infCTeNorm().aereo().nMinu = 0;
  };
  auto aquav = [](fiscal::TCTe& c) { TornarAquaviario(c); };
  auto os = [](fiscal::TCTe& c) {
    TornarCTeOS(c);
    SemRemetenteNemDestinatario(c);
  };
  const std::string taker = "TOMADOR DO FRETAMENTO";
  return {
      {"a4_rodoviario", Layout::A4, [](fiscal::TCTe&) {}, 1, {"RODOVIÁRIO", "COMP13"}, {"…"}},
      {"a4_textos_longos",
       Layout::A4,
       Longos,
       1,
       {"60 - ICMS", "SAO JOSE DO RIO PRETO - SP", "REGIAO"},
       {}},
      {"a4_sem_complemento",
       Layout::A4,
       SemComplemento,
       1,
       {"AV 02, S/N", "DISTRITO INDUSTRIAL", "JD OLIVEIRA"},
       {"- -", ", -"}},
      {"a4_21_componentes",
       Layout::A4,
       VinteEUmComponentes,
       1,
       {"COMPONENTE 1 ", "COMPONENTE 12", "COMPONENTE 13", "COMPONENTE 20", "COMPONENTE 21"},
       {}},
      // More components than a sheet holds at their size: set smaller on a sheet of their own,
      // every one printed, never run off the sheet.
      {"a4_componentes_maiores_que_a_folha",
       Layout::A4,
       [](fiscal::TCTe& c) {
         for (int i = 1; i <= 300; ++i) {
           auto& comp = c.vPrest().Comp().Add();
           comp.xNome = "C" + std::to_string(i);
           comp.vComp = i;
         }
       },
       3,
       {"COMP01", "C1 ", "C299", "C300"},
       {"…"}},
      {"a4_valores_maximos",
       Layout::A4,
       ValoresMaximos,
       1,
       {"9.999.999.999.999,99", "99.999.999.999,9999", "999,99"},
       {}},
      {"a4_aereo_sem_minuta", Layout::A4, aereo, 1, {"AÉREO", "NÚMERO DA MINUTA"}, {"0000000000"}},
      {"a4_aquaviario", Layout::A4, aquav, 1, {"AQUAVIÁRIO", "CABOTAGEM"}, {}},
      // A water document without tpNav prints no kind of navigation.
      {"a4_aquaviario_sem_tpnav",
       Layout::A4,
       [aquav](fiscal::TCTe& c) {
         aquav(c);
         c.infCTeNorm().aquav().tpNavAusente = true;
       },
       1,
       {"AQUAVIÁRIO"},
       {"CABOTAGEM", "INTERIOR"}},
      // A dozen quantities, half of them counted in units: each column lists them all.
      {"a4_doze_quantidades",
       Layout::A4,
       DozeQuantidades,
       1,
       {"CAIXAS 11 1.011,0000 UND", "1.010,0000", "TAMBORES"},
       {"…"}},
      {"a4_doze_quantidades_200",
       Layout::A4,
       [](fiscal::TCTe& c) {
         DozeQuantidades(c);
         c.infCTe().versao = 2.00;
       },
       1,
       {"CAIXAS 11 1.011,0000 UND", "1.010,0000", "SEGURADORA BOA VIAGEM"},
       {"…"}},
      // A 2.00 document insured by ten insurers lists each of them.
      {"a4_dez_seguradoras_200",
       Layout::A4,
       [](fiscal::TCTe& c) {
         c.infCTe().versao = 2.00;
         for (int i = 2; i <= 10; ++i) {
           auto& s = c.infCTeNorm().seg().Add();
           s.xSeg = "SEGURADORA NUMERO " + std::to_string(i);
           s.nApol = "APOLICE-" + std::to_string(i);
           s.nAver = "AVERB-" + std::to_string(i);
           s.respSeg = fiscal::rsTomadorServico;
         }
       },
       1,
       {"SEGURADORA NUMERO 10", "APOLICE-10", "AVERB-10"},
       {"…"}},
      // Three barges of the longest names a document may carry.
      {"a4_aquaviario_tres_balsas_longas",
       Layout::A4,
       [aquav](fiscal::TCTe& c) {
         aquav(c);
         auto& balsas = c.infCTeNorm().aquav().balsa();
         balsas.Clear();
         for (const char* n : {"UM", "DOIS", "TRES"})
           balsas.Add().xBalsa =
               std::string("BALSA GRANELEIRA DA FROTA FLUVIAL DO NORTE NUMERO ") + n;
       },
       1,
       {"FROTA FLUVIAL DO NORTE NUMERO UM/BALSA", "NUMERO DOIS/BALSA", "NUMERO TRES"},
       {"…"}},
      // A handful of NF-e: the eight that page 1 lists still leave both on one sheet.
      {"a4_aereo_oito_nfe",
       Layout::A4,
       [aereo](fiscal::TCTe& c) {
         aereo(c);
         SomenteNFe(c, 8);
       },
       1,
       {"NF-E 000001008"},
       {}},
      {"a4_aquaviario_oito_nfe",
       Layout::A4,
       [aquav](fiscal::TCTe& c) {
         aquav(c);
         SomenteNFe(c, 8);
       },
       1,
       {"NF-E 000001008"},
       {}},
      {"a4_cte_os", Layout::A4, os, 1, {taker}, {}},
      // The 25 states a route may cross, every one printed.
      {"a4_cte_os_percurso_longo",
       Layout::A4,
       [os](fiscal::TCTe& c) {
         os(c);
         c.ide().infPercurso().Clear();
         for (const char* uf :
              {"MG", "RJ", "ES", "BA", "SE", "AL", "PE", "PB", "RN", "CE", "PI", "MA", "PA",
               "AP", "AM", "RR", "AC", "RO", "MT", "MS", "GO", "DF", "TO", "PR", "SC"})
           c.ide().infPercurso().Add().UFPer = uf;
       },
       1,
       {"MG - RJ - ES", "PR - SC"},
       {"…"}},
      // A service description longer than a sheet holds: set smaller in a box that keeps to a
      // sheet of its own, every word printed, never run off the sheet's foot.
      {"a4_cte_os_servico_maior_que_a_folha",
       Layout::A4,
       [os](fiscal::TCTe& c) {
         os(c);
         std::string descricao;
         for (int i = 1; i <= 1500; ++i) descricao += "SERVICO" + std::to_string(i) + " ";
         c.infCTeNorm().infServico().xDescServ = descricao;
       },
       3,
       {"SERVICO1 ", "SERVICO1499", "SERVICO1500", "VALOR TOTAL DO SERVIÇO"},
       {"…"}},
      // Doubled separators, as other systems write them, leave blank lines in the box.
      {"a4_obs_linhas_em_branco",
       Layout::A4,
       [](fiscal::TCTe& c) {
         c.Compl().xObs =
             "LINHA 1;;LINHA 2;;LINHA 3;;LINHA 4;;LINHA 5;;LINHA 6;;LINHA 7<BR><BR>FIM";
       },
       1,
       {"LINHA 7", "FIM"},
       {}},
      {"a4_obs_em_duas_folhas",
       Layout::A4,
       [](fiscal::TCTe& c) { ObservacoesLongas(c, 40); },
       2,
       {"NUMERO 40"},
       {}},
      // More lines than a sheet holds: set smaller on a sheet of their own, every line still
      // there, and the bands under them on a third.
      {"a4_obs_maiores_que_a_folha",
       Layout::A4,
       [](fiscal::TCTe& c) { ObservacoesLongas(c, 120); },
       3,
       {"NUMERO 1 ", "NUMERO 119", "NUMERO 120"},
       {"…"}},
      // The ten fields the layout allows for the issuer and for the authority, all printed.
      {"a4_dez_campos_do_emitente_e_do_fisco",
       Layout::A4,
       [](fiscal::TCTe& c) {
         c.Compl().ObsCont().Clear();
         for (int i = 1; i <= 10; ++i) {
           auto& emitente = c.Compl().ObsCont().Add();
           emitente.xCampo = "EMITENTE" + std::to_string(i);
           emitente.xTexto = "TEXTO DO CAMPO DO EMITENTE COM INFORMAÇÃO PARA A ENTREGA";
           auto& fisco = c.Compl().ObsFisco().Add();
           fisco.xCampo = "FISCO" + std::to_string(i);
           fisco.xTexto = "INFORMAÇÃO AO FISCO";
         }
       },
       1,
       {"EMITENTE1:", "EMITENTE10:", "FISCO1:", "FISCO10:"},
       {"…"}},
      // More dangerous goods and new vehicles than a sheet holds at their size: each list set
      // smaller within a sheet, every item printed, never run off the sheet's foot.
      {"a4_listas_maiores_que_a_folha",
       Layout::A4,
       [](fiscal::TCTe& c) {
         auto& norm = c.infCTeNorm();
         for (int i = 1; i <= 120; ++i) {
           auto& p = norm.peri().Add();
           p.nONU = std::to_string(1000 + i);
           p.xNomeAE = "PERIGOSO " + std::to_string(i);
           p.xClaRisco = "3";
           p.grEmb = "II";
           p.qTotProd = "200 L";
           auto& v = norm.veicNovos().Add();
           v.chassi = "CHASSI" + std::to_string(i);
           v.cCor = "01";
           v.xCor = "BRANCO";
           v.cMod = "MOD-X";
           v.vUnit = 85000;
           v.vFrete = 1200;
         }
       },
       5,
       {"PERIGOSO 1 ", "PERIGOSO 119", "PERIGOSO 120", "CHASSI1 ", "CHASSI119", "CHASSI120"},
       {"…"}},
      // The same for the stops of an air cargo's flow, whose boxes grow with them, and for the
      // insurers of a multimodal trip.
      {"a4_aereo_passagens_maiores_que_a_folha",
       Layout::A4,
       [aereo](fiscal::TCTe& c) {
         aereo(c);
         for (int i = 1; i <= 120; ++i)
           c.Compl().fluxo().pass().Add().xPass = "PASSAGEM" + std::to_string(i);
       },
       3,
       {"PASSAGEM1 ", "PASSAGEM119", "PASSAGEM120", "GRU", "GIG"},
       {"…"}},
      {"a4_multimodal_seguros_maiores_que_a_folha",
       Layout::A4,
       [](fiscal::TCTe& c) {
         teste::TornarMultimodal(c);
         for (int i = 1; i <= 120; ++i) {
           auto& s = c.infCTeNorm().seg().Add();
           s.xSeg = "SEGURADORA" + std::to_string(i);
           s.nApol = "APOLICE" + std::to_string(i);
         }
       },
       3,
       {"SEGURADORA1 ", "SEGURADORA120", "APOLICE1 ", "APOLICE120"},
       {"…"}},
      // Names typed with blanks after them, as a form's field keeps them: printed whole at the
      // box's size, never marked as cut.
      {"a4_campos_com_brancos_no_fim",
       Layout::A4,
       [](fiscal::TCTe& c) {
         const std::string brancos(120, ' ');
         c.emit().xNome += brancos;
         c.rem().xNome += brancos;
         c.dest().xNome += "\r\n";
         c.rem().enderReme().xMun += brancos;
         c.ide().natOp += brancos;
       },
       1,
       {"PRESTACAO DE SERVICO DE TRANSPORTE"},
       {"…"}},
      // Every caption whole; a 3.00 document carries neither the payment form nor the
      // full-load flag.
      {"compacto_rodoviario",
       Layout::Compacto,
       [](fiscal::TCTe&) {},
       1,
       {"RODOVIÁRIO", "Nº DA APÓLICE", "Nº DA AVERBAÇÃO", "BASE CÁLC.", "% RED.BC.CALC."},
       {"…", "PAGO", "LOTAÇÃO NÃO", "00-00 -"}},
      {"compacto_textos_longos", Layout::Compacto, Longos, 1, {"60 - ICMS"}, {"60-60"}},
      {"compacto_obs_longas",
       Layout::Compacto,
       [](fiscal::TCTe& c) { ObservacoesLongas(c, 12); },
       1,
       {"OBSERVACAO NUMERO 1 ", "…"},
       {"NUMERO 12"}},
      {"compacto_21_componentes", Layout::Compacto, VinteEUmComponentes, 1, {"COMPONENTE 21"}, {}},
      {"compacto_valores_maximos",
       Layout::Compacto,
       ValoresMaximos,
       1,
       {"9.999.999.999.999,99", "99.999.999.999,9999"},
       {}},
      {"compacto_aereo", Layout::Compacto, aereo, 1, {"AÉREO"}, {"LEGISLAÇÃO", "0000000000"}},
      {"compacto_aquaviario", Layout::Compacto, aquav, 1, {"AQUAVIÁRIO"}, {"LEGISLAÇÃO"}},
      {"compacto_cte_os",
       Layout::Compacto,
       os,
       1,
       {taker},
       {"REMETENTE INDUSTRIA", "00000-000", ", -", "TOMADOR DO SERVIÇO REMETENTE"}},
  };
}

void PrintTo(const Caso& caso, std::ostream* os) {
  *os << caso.nome;
}

class DACTeCaixas : public ::testing::TestWithParam<Caso> {};

// The prepared pages of a document in a layout; also written to `pdf`.
std::vector<report::TPage> Preparar(const fiscal::TCTe& cte, Layout layout,
                                    const std::string& pdf) {
  auto form = layout == Layout::A4 ? TfrmDACTeRLRetrato::Criar(nullptr)
                                   : TfrmDACTeRLRetratoA5::Criar(nullptr);
  form->FCTe = &cte;
  form->FSistema = "TrelmCTe";
  form->FUsuario = "OPERADOR";
  form->FUrl = "www.modelo.com.br";
  form->FEmail = "contato@modelo.com.br";
  form->RLCTe().Prepare();
  report::SavePagesToPDF(form->RLCTe().Pages(), pdf, {});
  return form->RLCTe().Pages();
}

TEST_P(DACTeCaixas, EveryWordKeepsToItsBoxAndTheDocumentToItsSheets) {
  const Caso& caso = GetParam();
  auto cte = teste::CTeRodoviario();
  caso.preparar(*cte);
  testsupport::ScratchDir pasta;
  const std::string pdf = pasta / "dacte.pdf";
  const auto paginas = Preparar(*cte, caso.layout, pdf);
  const auto palavras = Palavras(pdf);
  ASSERT_EQ(palavras.size(), paginas.size());
  EXPECT_EQ(static_cast<int>(paginas.size()), caso.folhas);
  std::string tudo;
  for (size_t p = 0; p < paginas.size(); ++p) {
    EXPECT_EQ(Falhas(palavras[p], Regras(paginas[p])), "") << "page " << p + 1;
    tudo += Juntas(palavras[p]);
  }
  for (const auto& s : caso.presentes) EXPECT_NE(tudo.find(s), std::string::npos) << s;
  for (const auto& s : caso.ausentes) EXPECT_EQ(tudo.find(s), std::string::npos) << s;
}

INSTANTIATE_TEST_SUITE_P(Documentos, DACTeCaixas, ::testing::ValuesIn(Casos()),
                         [](const auto& info) { return std::string(info.param.nome); });

// ---- the key barcode -----------------------------------------------------------------------

// A grey-level page rendered by poppler.
struct Imagem {
  int largura = 0, altura = 0;
  std::string pixels;
  bool Escuro(int x, int y) const {
    return static_cast<unsigned char>(pixels[static_cast<size_t>(y) * largura + x]) < 128;
  }
};

Imagem Renderizar(const testsupport::ScratchDir& pasta, const std::string& pdf, int pagina,
                  int dpi) {
  const std::string base = pasta / ("pagina" + std::to_string(pagina));
  auto r = RunCommand("pdftoppm -gray -r " + std::to_string(dpi) + " -f " + std::to_string(pagina) +
                          " -l " + std::to_string(pagina) + " -singlefile " + Quote(pdf) + " " +
                          Quote(base),
                      testsupport::Stderr::Discard);
  EXPECT_EQ(r.status, 0);
  const std::string bytes = testsupport::ReadFile(base + ".pgm");
  Imagem img;
  std::istringstream in(bytes);
  std::string magic;
  int maximo = 0;
  in >> magic >> img.largura >> img.altura >> maximo;
  in.get();
  EXPECT_EQ(magic, "P5");
  img.pixels = bytes.substr(static_cast<size_t>(in.tellg()));
  EXPECT_EQ(img.pixels.size(), static_cast<size_t>(img.largura) * img.altura);
  return img;
}

std::string LerBarras(const testsupport::ScratchDir& pasta, const std::string& pdf, int pagina) {
  const std::string png = pasta / ("barras" + std::to_string(pagina));
  auto r = RunCommand("pdftoppm -png -r 200 -f " + std::to_string(pagina) + " -l " +
                          std::to_string(pagina) + " -singlefile " + Quote(pdf) + " " + Quote(png) +
                          " && zbarimg --raw -q -Sdisable -Scode128.enable " + Quote(png + ".png"),
                      testsupport::Stderr::Discard);
  return r.output;
}

// The first bar of a key barcode on a prepared page, in px of the page.
report::TRectF PrimeiraBarra(const report::TPage& pagina) {
  for (const auto& item : pagina.Items)
    if (const auto* r = std::get_if<report::TRectItem>(&item))
      if (r->Filled && r->PenWidth == 0) return r->Box;
  return {};
}

// Quiet zones on both sides of the barcode whose middle row is `y`, starting from a bar at
// `x`, in modules: white from the outermost bar to the next ink (the box's rule).
struct Silencio {
  double esquerda = 0, direita = 0;
};

Silencio MedirSilencio(const Imagem& img, int x, int y) {
  // 44 digits in subset C: start, 22 pairs and the check of 11 modules each, and the stop's 13.
  constexpr int kModulos = 24 * 11 + 13;
  // Bars end where a white run is longer than any space inside the symbol (four modules);
  // a module is over three pixels at 300 dpi.
  constexpr int kBrancoFim = 20;
  auto borda = [&](int passo) {
    int ultimoEscuro = x, branco = 0;
    for (int i = x; i >= 0 && i < img.largura && branco < kBrancoFim; i += passo) {
      if (img.Escuro(i, y)) {
        ultimoEscuro = i;
        branco = 0;
      } else {
        ++branco;
      }
    }
    return ultimoEscuro;
  };
  const int esquerda = borda(-1), direita = borda(+1);
  const double modulo = static_cast<double>(direita - esquerda + 1) / kModulos;
  auto branco = [&](int de, int passo) {
    int n = 0;
    for (int i = de + passo; i >= 0 && i < img.largura && !img.Escuro(i, y); i += passo) ++n;
    return n;
  };
  return {branco(esquerda, -1) / modulo, branco(direita, +1) / modulo};
}

TEST(DACTeBarras, KeyBarcodeIsCentredWithTenModulesOfQuietZoneOnEachSide) {
  for (Layout layout : {Layout::A4, Layout::Compacto}) {
    auto cte = teste::CTeRodoviario();
    testsupport::ScratchDir pasta;
    const std::string pdf = pasta / "dacte.pdf";
    const auto paginas = Preparar(*cte, layout, pdf);
    const report::TRectF barra = PrimeiraBarra(paginas.at(0));
    ASSERT_GT(barra.width, 0);
    constexpr int kDpi = 300;
    const Imagem img = Renderizar(pasta, pdf, 1, kDpi);
    const double escala = kDpi / report::kPixelsPerInch;
    const Silencio s = MedirSilencio(img, static_cast<int>((barra.left + barra.width / 2) * escala),
                                     static_cast<int>((barra.top + barra.height / 2) * escala));
    EXPECT_GE(s.esquerda, 10) << static_cast<int>(layout);
    EXPECT_GE(s.direita, 10) << static_cast<int>(layout);
    EXPECT_LT(std::abs(s.esquerda - s.direita), 1.0) << static_cast<int>(layout);
  }
}

TEST(DACTeBarras, ASecondSheetStartsWithTheHeaderItsKeyAndABarcodeThatReads) {
  auto cte = teste::CTeRodoviario();
  ObservacoesLongas(*cte, 40);
  testsupport::ScratchDir pasta;
  const std::string pdf = pasta / "dacte.pdf";
  const auto paginas = Preparar(*cte, Layout::A4, pdf);
  ASSERT_EQ(paginas.size(), 2u);
  const auto palavras = Palavras(pdf);
  const std::string pagina2 = Juntas(palavras.at(1));
  const std::string chave = teste::Chave(*cte);
  EXPECT_NE(pagina2.find("DACTE"), std::string::npos) << pagina2;
  EXPECT_NE(pagina2.find(fiscal::AgruparChaveAcesso(chave)), std::string::npos) << pagina2;
  EXPECT_NE(pagina2.find("02/02"), std::string::npos) << pagina2;
  EXPECT_NE(LerBarras(pasta, pdf, 2).find(chave), std::string::npos);
}

// The middle of the first word of a page with this text, in pt; -1 when there is none.
double LinhaDaPalavra(const std::vector<Palavra>& palavras, const std::string& texto) {
  for (const auto& p : palavras)
    if (p.texto == texto) return (p.y0 + p.y1) / 2;
  ADD_FAILURE() << texto << " is not printed";
  return -1;
}

TEST(DACTeListas, EachItemKeepsItsCellsSideBySideWhenAnotherWraps) {
  auto cte = teste::CTeRodoviario();
  auto& norm = cte->infCTeNorm();
  auto& longo = norm.peri().Add();
  longo.nONU = "1993";
  longo.xNomeAE =
      "LÍQUIDO INFLAMÁVEL, N.E. (CONTÉM XILENO, TOLUENO E ACETATO DE ETILA), MISTURA PARA "
      "LIMPEZA INDUSTRIAL";
  longo.xClaRisco = "3 (RISCO SUBSIDIÁRIO 6.1 - TÓXICO, CORROSIVO)";
  longo.grEmb = "II";
  longo.qTotProd = "200 L";
  auto& curto = norm.peri().Add();
  curto.nONU = "1863";
  curto.xNomeAE = "QUEROSENE";
  curto.xClaRisco = "CLASSE3";
  curto.grEmb = "GRUPOIII";
  curto.qTotProd = "300KG";
  auto& cor = norm.veicNovos().Add();
  cor.chassi = "9BWZZZ377VT004251";
  cor.cCor = "0001";
  cor.xCor = "AZUL METÁLICO PEROLIZADO COM TETO PRETO";
  cor.cMod = "123456";
  auto& branco = norm.veicNovos().Add();
  branco.chassi = "CHASSI002";
  branco.cCor = "02";
  branco.xCor = "BRANCO";
  branco.cMod = "MODELO002";
  testsupport::ScratchDir pasta;
  const std::string pdf = pasta / "dacte.pdf";
  const auto paginas = Preparar(*cte, Layout::A4, pdf);
  const auto palavras = Palavras(pdf);
  ASSERT_FALSE(palavras.empty());
  EXPECT_EQ(Falhas(palavras[0], Regras(paginas[0])), "");
  const double produto = LinhaDaPalavra(palavras[0], "1863");
  for (const char* celula : {"QUEROSENE", "CLASSE3", "GRUPOIII", "300KG"})
    EXPECT_NEAR(LinhaDaPalavra(palavras[0], celula), produto, 1.0) << celula;
  const double veiculo = LinhaDaPalavra(palavras[0], "CHASSI002");
  for (const char* celula : {"BRANCO", "MODELO002"})
    EXPECT_NEAR(LinhaDaPalavra(palavras[0], celula), veiculo, 1.0) << celula;
}

TEST(DACTeListas, ManyValueComponentsGrowTheirBoxAtTheDesignedSize) {
  auto cte = teste::CTeRodoviario();
  VinteEUmComponentes(*cte);
  testsupport::ScratchDir pasta;
  const auto paginas = Preparar(*cte, Layout::A4, pasta / "dacte.pdf");
  int colunas = 0;
  for (const auto& item : paginas.at(0).Items)
    if (const auto* t = std::get_if<report::TTextItem>(&item))
      if (t->Text.starts_with("COMPONENTE ") && t->Text.find('\n') != std::string::npos) {
        ++colunas;
        EXPECT_EQ(t->Font.Size, 8) << t->Text;
      }
  EXPECT_EQ(colunas, 3);
}

TEST(DACTeListas, EveryVehicleAndTollReceiptOfAFullLoadIsPrintedBesideItsCells) {
  auto cte = teste::CTeRodoviario();
  teste::TornarRodoviario200Lotacao(*cte);
  auto& rodo = cte->infCTeNorm().rodo();
  rodo.veic().Clear();
  rodo.valePed().Clear();
  for (int i = 0; i < 10; ++i) {
    auto& v = rodo.veic().Add();
    v.tpVeic = i == 0 ? fiscal::tvTracao : fiscal::tvReboque;
    v.placa = "PLC" + std::to_string(1000 + i);
    v.UF = "MG";
    auto& p = rodo.valePed().Add();
    p.CNPJForn = "11222333000181";
    p.nCompra = "VALE" + std::to_string(1000 + i);
    p.CNPJPg = "12345678000195";
  }
  testsupport::ScratchDir pasta;
  const std::string pdf = pasta / "dacte.pdf";
  const auto paginas = Preparar(*cte, Layout::A4, pdf);
  const auto palavras = Palavras(pdf);
  ASSERT_FALSE(palavras.empty());
  EXPECT_EQ(Falhas(palavras[0], Regras(paginas[0])), "");
  for (int i = 0; i < 10; ++i) {
    const std::string placa = "PLC" + std::to_string(1000 + i);
    const double linha = LinhaDaPalavra(palavras[0], placa);
    EXPECT_NEAR(LinhaDaPalavra(palavras[0], "VALE" + std::to_string(1000 + i)), linha, 1.0)
        << placa;
  }
  // The driver and the seals under both lists.
  EXPECT_GT(LinhaDaPalavra(palavras[0], "JOSE"), LinhaDaPalavra(palavras[0], "PLC1009"));
  EXPECT_GT(LinhaDaPalavra(palavras[0], "L001/L002/L003/"),
            LinhaDaPalavra(palavras[0], "VALE1009"));
}

TEST(DACTeListas, EachTransportedDocumentsFieldStandsUnderItsCaption) {
  // Two NF of the sender in the first row, an NF-e and a previous CT-e in the second.
  auto cte = teste::CTeRodoviario();
  testsupport::ScratchDir pasta;
  const std::string pdf = pasta / "dacte.pdf";
  Preparar(*cte, Layout::A4, pdf);
  const auto palavras = Palavras(pdf);
  ASSERT_FALSE(palavras.empty());
  const auto& p = palavras[0];
  std::vector<double> cnpj, serie;
  double legendas = -1;
  for (size_t i = 0; i + 1 < p.size(); ++i) {
    if (p[i].texto == "CNPJ/CPF" && p[i + 1].texto == "EMITENTE") cnpj.push_back(p[i].x0);
    if (p[i].texto == "SÉRIE/NRO.") {
      serie.push_back(p[i].x0);
      legendas = p[i].y1;
    }
  }
  ASSERT_EQ(cnpj.size(), 2u);
  ASSERT_EQ(serie.size(), 2u);
  // The words of the list's first row with this text, left half first.
  auto colunas = [&](const std::string& texto) {
    std::vector<double> x;
    for (const auto& w : p)
      if (w.texto == texto && w.y0 > legendas && w.y0 < legendas + 12) x.push_back(w.x0);
    std::sort(x.begin(), x.end());
    return x;
  };
  const auto emitentes = colunas("11.222.333/0001-81");
  ASSERT_EQ(emitentes.size(), 2u);
  const auto numeros = colunas("1-4561"), numeros2 = colunas("1-4562");
  ASSERT_EQ(numeros.size(), 1u);
  ASSERT_EQ(numeros2.size(), 1u);
  for (int lado = 0; lado < 2; ++lado) EXPECT_NEAR(emitentes[lado], cnpj[lado], 1.0) << lado;
  EXPECT_NEAR(numeros[0], serie[0], 1.0);
  EXPECT_NEAR(numeros2[0], serie[1], 1.0);
}

// ---- the event report ----------------------------------------------------------------------

TEST(RelatorioEventoCaixas, OtherEventsAreTitledByTheirOwnDescriptionWithThePrintingTime) {
  testsupport::ScopedClock relogio(rtl::EncodeDateTime(2026, 1, 2, 3, 4, 5, 0));
  auto cte = teste::CTeRodoviario();
  const struct {
    const char* codigo;
    const char* xEvento;  // as the authority answered; empty: the type's own name
  } eventos[] = {{"310610", "MDF-e Autorizado"}, {"510620", ""}};
  for (const auto& e : eventos) {
    cte::TInfEventoCollectionItem evento;
    evento.InfEvento.tpEvento = fiscal::CodigoParaTpEvento(e.codigo);
    evento.InfEvento.chCTe = teste::Chave(*cte);
    evento.InfEvento.nSeqEvento = 1;
    evento.InfEvento.dhEvento = rtl::EncodeDateTime(2024, 3, 6, 9, 0, 0, 0);
    evento.RetInfEvento.cStat = 135;
    evento.RetInfEvento.xMotivo = "Evento registrado e vinculado a CT-e";
    evento.RetInfEvento.xEvento = e.xEvento;
    auto form = TfrmCTeDAEventoRLRetrato::Criar();
    form->FEventoCTe = &evento;
    form->FCTe = cte.get();
    form->FSistema = "TrelmCTe";
    form->FUsuario = "OPERADOR";
    form->FMargemSuperior = form->FMargemInferior = form->FMargemEsquerda = form->FMargemDireita =
        0.7;
    form->RLCTeEvento().Prepare();
    testsupport::ScratchDir pasta;
    const std::string pdf = pasta / "evento.pdf";
    const auto& paginas = form->RLCTeEvento().Pages();
    report::SavePagesToPDF(paginas, pdf, {});
    const auto palavras = Palavras(pdf);
    ASSERT_EQ(palavras.size(), paginas.size());
    std::string tudo;
    for (size_t p = 0; p < paginas.size(); ++p) {
      EXPECT_EQ(Falhas(palavras[p], Regras(paginas[p])), "") << e.codigo << " page " << p + 1;
      tudo += Juntas(palavras[p]);
    }
    EXPECT_EQ(tudo.find("CARTA"), std::string::npos) << e.codigo << "\n" << tudo;
    EXPECT_EQ(tudo.find("CORREÇÃO"), std::string::npos) << e.codigo << "\n" << tudo;
    if (*e.xEvento) {
      EXPECT_NE(tudo.find("MDF-E AUTORIZADO"), std::string::npos) << tudo;
    }
    EXPECT_NE(tudo.find("IMPRESSÃO: 02/01/2026 03:04:05"), std::string::npos) << tudo;
  }
}

// Texts of other systems with line breaks in fields printed on one line (the answer's reason, the
// parties' names and streets) stay within their boxes.
TEST(RelatorioEventoCaixas, LineBreaksInOneLineFieldsStayInTheirBoxes) {
  auto cte = teste::CTeRodoviario();
  cte->emit().xNome = "TRANSPORTADORA MODELO\nLTDA\r\nFILIAL\nCAMPINAS";
  cte->emit().enderEmit().xLgr = "RUA DAS CARGAS\nGALPÃO 3\nDOCA 7";
  cte::TInfEventoCollectionItem evento;
  evento.InfEvento.tpEvento = fiscal::teCancelamento;
  evento.InfEvento.chCTe = teste::Chave(*cte);
  evento.InfEvento.nSeqEvento = 1;
  evento.InfEvento.detEvento().nProt = "135240000012345";
  evento.InfEvento.detEvento().xJust = "Erro na digitação do valor";
  evento.RetInfEvento.cStat = 135;
  evento.RetInfEvento.xMotivo =
      "Evento registrado e vinculado a CT-e\n[nProt:135240000099999]\n[dhRegEvento:2024-03-06]";
  auto form = TfrmCTeDAEventoRLRetrato::Criar();
  form->FEventoCTe = &evento;
  form->FCTe = cte.get();
  form->FMargemSuperior = form->FMargemInferior = form->FMargemEsquerda = form->FMargemDireita =
      0.8;
  form->RLCTeEvento().Prepare();
  testsupport::ScratchDir pasta;
  const std::string pdf = pasta / "evento.pdf";
  const auto& paginas = form->RLCTeEvento().Pages();
  report::SavePagesToPDF(paginas, pdf, {});
  const auto palavras = Palavras(pdf);
  ASSERT_EQ(palavras.size(), 1u);
  EXPECT_EQ(Falhas(palavras[0], Regras(paginas[0])), "");
  const std::string tudo = Juntas(palavras[0]);
  for (const char* t : {"TRANSPORTADORA", "GALPÃO", "135 - Evento registrado"})
    EXPECT_NE(tudo.find(t), std::string::npos) << t << "\n" << tudo;
}

// A correction letter as another issuing system writes it: single quotes, the item number
// after the value or missing, accented values; `sufixo` ends every value.
std::string CartaDeCorrecao(int correcoes, const std::string& sufixo = "") {
  const std::string chave = "35180512345678000199570010000001231123456780";
  std::string xml =
      "<?xml version='1.0' encoding='UTF-8'?><procEventoCTe xmlns='http://www.portalfiscal.inf."
      "br/cte' versao='3.00'><eventoCTe versao='3.00'><infEvento Id='ID110110" +
      chave + "01'><cOrgao>35</cOrgao><tpAmb>1</tpAmb><CNPJ>12345678000199</CNPJ><chCTe>" + chave +
      "</chCTe><dhEvento>2018-05-10T15:31:00-03:00</dhEvento><tpEvento>110110</tpEvento>"
      "<nSeqEvento>1</nSeqEvento><detEvento versaoEvento='3.00'><evCCeCTe><descEvento>Carta de "
      "Correcao</descEvento>";
  for (int i = 1; i <= correcoes; ++i) {
    // The first value runs over several lines of its column.
    const std::string valor =
        i == 1 ? "VALOR01 ENTREGA NO GALPÃO 3 DA RUA DAS ACÁCIAS, 1500, DISTRITO INDUSTRIAL, "
                 "MEDIANTE AGENDAMENTO PRÉVIO COM O SR. JOÃO PELO TELEFONE (11) 4004-1234, DAS "
                 "08h00 ÀS 17h00, DE SEGUNDA A SEXTA-FEIRA, EXCETO FERIADOS"
               : "VALOR" + std::string(i < 10 ? "0" : "") + std::to_string(i) + " CORRIGIDO";
    xml += "<infCorrecao><grupoAlterado>ide</grupoAlterado><campoAlterado>CAMPO" +
           std::string(i < 10 ? "0" : "") + std::to_string(i) + "</campoAlterado><valorAlterado>" +
           valor + sufixo + "</valorAlterado>" +
           (i % 2 ? "" : "<nroItemAlterado>" + std::to_string(i) + "</nroItemAlterado>") +
           "</infCorrecao>";
  }
  return xml +
         "<xCondUso>A Carta de Correcao e disciplinada</xCondUso></evCCeCTe></detEvento>"
         "</infEvento></eventoCTe><retEventoCTe versao='3.00'><infEvento><tpAmb>1</tpAmb>"
         "<cOrgao>35</cOrgao><cStat>135</cStat><xMotivo>Evento registrado e vinculado a CT-e"
         "</xMotivo><chCTe>" +
         chave +
         "</chCTe><tpEvento>110110</tpEvento><nSeqEvento>1</nSeqEvento><dhRegEvento>2018-05-10T"
         "15:31:05-03:00</dhRegEvento><nProt>135180000000002</nProt></infEvento></retEventoCTe>"
         "</procEventoCTe>";
}

// Also when the values hold characters the column's font lacks (an emoji, a 4-byte letter):
// they come from fonts of taller lines, and each such line pushed the rows of the value column
// further down than those of the others.
TEST(RelatorioEventoCaixas, EachCorrectionKeepsItsFieldBesideItsValue) {
  // Three corrections fit as designed; thirty need every column smaller.
  const struct {
    int correcoes;
    const char* sufixo;
  } casos[] = {{3, ""}, {30, ""}, {3, " 😀 𝐀 ÇÃ"}, {30, " 😀 𝐀 ÇÃ"}};
  for (const auto& caso : casos) {
    const int correcoes = caso.correcoes;
    const std::string sufixo = caso.sufixo;
    SCOPED_TRACE(sufixo);
    cte::TEventoCTe eventos;
    ASSERT_TRUE(eventos.LerXMLFromString(CartaDeCorrecao(correcoes, sufixo)));
    ASSERT_EQ(eventos.Evento.Items(0).InfEvento.detEvento().infCorrecao().Count(), correcoes);
    auto form = TfrmCTeDAEventoRLRetrato::Criar();
    form->FEventoCTe = &eventos.Evento.Items(0);
    form->FMargemSuperior = form->FMargemInferior = form->FMargemEsquerda = form->FMargemDireita =
        0.8;
    form->RLCTeEvento().Prepare();
    testsupport::ScratchDir pasta;
    const std::string pdf = pasta / "carta.pdf";
    const auto& paginas = form->RLCTeEvento().Pages();
    report::SavePagesToPDF(paginas, pdf, {});
    const auto palavras = Palavras(pdf);
    ASSERT_EQ(palavras.size(), 1u);
    EXPECT_EQ(Falhas(palavras[0], Regras(paginas[0])), "") << correcoes;
    auto linha = [&](const std::string& texto) {
      for (const auto& p : palavras[0])
        if (p.texto == texto) return (p.y0 + p.y1) / 2;
      ADD_FAILURE() << texto << " is not printed (" << correcoes << " corrections)";
      return -1.0;
    };
    for (int i = 1; i <= correcoes; ++i) {
      const std::string n = (i < 10 ? "0" : "") + std::to_string(i);
      EXPECT_NEAR(linha("CAMPO" + n), linha("VALOR" + n), 1.0) << i << " of " << correcoes;
    }
    // The last correction is printed whole: nothing was cut.
    EXPECT_EQ(Juntas(palavras[0]).find("…"), std::string::npos) << Juntas(palavras[0]);
  }
}

// The event report is drawn between the margins it is given. Margins wider than its design's ran
// the right side of every box, and the key's barcode, off the page.
TEST(RelatorioEventoCaixas, TheReportKeepsBetweenTheMarginsItIsGiven) {
  auto cte = teste::CTeRodoviario();
  const struct {
    double esquerda, direita;  // cm
  } casos[] = {{0.6, 0.51}, {2.0, 2.0}, {3.0, 0.5}, {0.5, 3.5}};
  for (const auto& caso : casos) {
    SCOPED_TRACE(std::to_string(caso.esquerda) + " / " + std::to_string(caso.direita));
    cte::TEventoCTe eventos;
    ASSERT_TRUE(eventos.LerXMLFromString(CartaDeCorrecao(3)));
    auto form = TfrmCTeDAEventoRLRetrato::Criar();
    form->FEventoCTe = &eventos.Evento.Items(0);
    form->FCTe = cte.get();
    form->FMargemSuperior = form->FMargemInferior = 0.8;
    form->FMargemEsquerda = caso.esquerda;
    form->FMargemDireita = caso.direita;
    // Twice: a second run starts from the design again.
    form->RLCTeEvento().Prepare();
    form->RLCTeEvento().Prepare();
    testsupport::ScratchDir pasta;
    const std::string pdf = pasta / "carta.pdf";
    const auto& paginas = form->RLCTeEvento().Pages();
    report::SavePagesToPDF(paginas, pdf, {});
    const double esquerda = report::MmToPx(caso.esquerda * 10);
    const double direita = paginas.at(0).Width - report::MmToPx(caso.direita * 10);
    const auto palavras = Palavras(pdf);
    ASSERT_EQ(palavras.size(), paginas.size());
    for (size_t p = 0; p < paginas.size(); ++p) {
      double menor = 1e9, maior = -1e9;
      for (const auto& item : paginas[p].Items) {
        report::TRectF caixa;
        if (const auto* t = std::get_if<report::TTextItem>(&item)) caixa = t->Box;
        if (const auto* r = std::get_if<report::TRectItem>(&item)) caixa = r->Box;
        if (const auto* l = std::get_if<report::TLineItem>(&item))
          caixa = {std::min(l->X1, l->X2), 0, std::abs(l->X2 - l->X1), 0};
        menor = std::min(menor, caixa.left);
        maior = std::max(maior, caixa.Right());
      }
      EXPECT_GE(menor, esquerda - 0.5) << "page " << p + 1;
      EXPECT_LE(maior, direita + 0.5) << "page " << p + 1;
      EXPECT_EQ(Falhas(palavras[p], Regras(paginas[p])), "") << "page " << p + 1;
      for (const auto& w : palavras[p]) EXPECT_LE(w.x1, direita * kPt + kFolga) << w.texto;
    }
    const std::string tudo = Juntas(palavras[0]);
    for (const char* t : {"EMITENTE", "12.345.678/0001-95", "CAMPO01", "VALOR03"})
      EXPECT_NE(tudo.find(t), std::string::npos) << t << "\n" << tudo;
    EXPECT_NE(LerBarras(pasta, pdf, 1).find(teste::Chave(*cte)), std::string::npos);
  }
}

// A letter of many long corrections (accents, 4-byte characters, escaped markup) goes on on
// the pages after the first, every page headed by the report's title, at a readable size and
// with nothing left out; the system line is printed once, on the last page.
TEST(RelatorioEventoCaixas, CorrectionsThatDoNotFitOnePageGoOnOnTheNextPages) {
  testsupport::ScopedClock relogio(rtl::EncodeDateTime(2026, 1, 2, 3, 4, 5, 0));
  auto cte = teste::CTeRodoviario();
  const std::string chave = teste::Chave(*cte);
  const int total = 25;
  auto n2 = [](int i) { return std::string(i < 10 ? "0" : "") + std::to_string(i); };
  std::string xml =
      "<procEventoCTe xmlns=\"http://www.portalfiscal.inf.br/cte\" versao=\"3.00\"><eventoCTe "
      "versao=\"3.00\"><infEvento Id=\"ID110110" +
      chave + "01\"><cOrgao>35</cOrgao><tpAmb>1</tpAmb><CNPJ>12345678000199</CNPJ><chCTe>" + chave +
      "</chCTe><dhEvento>2024-03-06T09:00:00-03:00</dhEvento><tpEvento>110110</tpEvento>"
      "<nSeqEvento>1</nSeqEvento><detEvento versaoEvento=\"3.00\"><evCCeCTe><descEvento>Carta "
      "de Correcao</descEvento>";
  std::vector<std::string> fins;
  for (int i = 1; i <= total; ++i) {
    // 1,000 characters: words with accents, a 4-byte character and markup, then the end mark.
    const std::string fim = "FIM" + n2(i) + "-𝐀&<>";
    std::string valor = "V" + n2(i);
    const char* palavras[] = {" Ação", " ÍNDIO", " nº", " 𝐀", " &<>", " caçamba", " GALPÃO"};
    for (int k = 0; rtl::Utf8Length(valor) < 1000; ++k) valor += palavras[k % 7];
    valor = rtl::Utf8Substr(valor, 0, 999 - rtl::Utf8Length(fim));
    valor += " " + fim;
    ASSERT_EQ(rtl::Utf8Length(valor), 1000u);
    auto escapar = [](const std::string& t) {
      std::string e;
      for (char ch : t)
        e += ch == '&' ? "&amp;" : ch == '<' ? "&lt;" : ch == '>' ? "&gt;" : std::string(1, ch);
      return e;
    };
    xml += "<infCorrecao><grupoAlterado>grupo" + n2(i) + "</grupoAlterado><campoAlterado>CAMPO" +
           n2(i) + "</campoAlterado><valorAlterado>" + escapar(valor) +
           "</valorAlterado><nroItemAlterado>" + std::to_string(i) +
           "</nroItemAlterado></infCorrecao>";
    fins.push_back(fim);
  }
  xml +=
      "<xCondUso>A Carta de Correcao e disciplinada</xCondUso></evCCeCTe></detEvento></infEvento>"
      "</eventoCTe><retEventoCTe versao=\"3.00\"><infEvento><tpAmb>1</tpAmb><cOrgao>35</cOrgao>"
      "<cStat>135</cStat><xMotivo>Evento registrado e vinculado a CT-e</xMotivo><chCTe>" +
      chave +
      "</chCTe><tpEvento>110110</tpEvento><nSeqEvento>1</nSeqEvento><nProt>135240000099999"
      "</nProt></infEvento></retEventoCTe></procEventoCTe>";
  cte::TEventoCTe eventos;
  ASSERT_TRUE(eventos.LerXMLFromString(xml));
  ASSERT_EQ(eventos.Evento.Items(0).InfEvento.detEvento().infCorrecao().Count(), total);

  auto form = TfrmCTeDAEventoRLRetrato::Criar();
  form->FEventoCTe = &eventos.Evento.Items(0);
  form->FCTe = cte.get();
  form->FSistema = "TrelmCTe";
  form->FUsuario = "OPERADOR";
  form->FMargemSuperior = form->FMargemInferior = form->FMargemEsquerda = form->FMargemDireita =
      0.8;
  testsupport::ScratchDir pasta;
  const std::string pdf = pasta / "carta.pdf";
  // Twice, as a preview and then a print would: the second run gives the same pages.
  form->RLCTeEvento().Prepare();
  const size_t primeira = form->RLCTeEvento().Pages().size();
  form->RLCTeEvento().Prepare();
  const auto& paginas = form->RLCTeEvento().Pages();
  EXPECT_EQ(paginas.size(), primeira);
  ASSERT_GE(paginas.size(), 2u);
  report::SavePagesToPDF(paginas, pdf, {});
  const auto palavras = Palavras(pdf);
  ASSERT_EQ(palavras.size(), paginas.size());
  for (size_t p = 0; p < paginas.size(); ++p) {
    EXPECT_EQ(Falhas(palavras[p], Regras(paginas[p])), "") << "page " << p + 1;
    const std::string texto = Juntas(palavras[p]);
    EXPECT_NE(texto.find("CARTA DE CORREÇÃO ELETRÔNICA"), std::string::npos) << p + 1;
    const bool ultima = p + 1 == paginas.size();
    EXPECT_EQ(texto.find("TrelmCTe - OPERADOR") != std::string::npos, ultima) << p + 1;
    EXPECT_EQ(texto.find("IMPRESSÃO: 02/01/2026 03:04:05") != std::string::npos, ultima) << p + 1;
    // The blocks of the letter itself are printed once, on page 1.
    EXPECT_EQ(texto.find("EMITENTE") != std::string::npos, p == 0) << p + 1;
    EXPECT_EQ(texto.find("CONDIÇÕES DE USO") != std::string::npos, p == 0) << p + 1;
  }
  // Every correction whole: its group, its field and the end of its value, each once.
  const std::string tudo =
      RunCommand("pdftotext " + Quote(pdf) + " -", testsupport::Stderr::Discard).output;
  for (int i = 1; i <= total; ++i) {
    for (const std::string& t : {"grupo" + n2(i), "CAMPO" + n2(i), fins[i - 1]}) {
      const size_t pos = tudo.find(t);
      EXPECT_NE(pos, std::string::npos) << t;
      if (pos != std::string::npos) EXPECT_EQ(tudo.find(t, pos + 1), std::string::npos) << t;
    }
  }
  EXPECT_EQ(tudo.find("…"), std::string::npos);
  // Nothing of the corrections is set smaller than the conditions of use text.
  for (const auto& pagina : paginas)
    for (const auto& item : pagina.Items)
      if (const auto* t = std::get_if<report::TTextItem>(&item))
        if (t->Text.find("grupo") != std::string::npos || t->Text.find("FIM") != std::string::npos)
          EXPECT_GE(t->Font.Size, 9.0) << t->Text.substr(0, 40);
}

TEST(DACTeCompactoRelogio, PrintsTheTimeOfPrintingFromTheClock) {
  testsupport::ScopedClock relogio(rtl::EncodeDateTime(2026, 1, 2, 3, 4, 5, 0));
  auto cte = teste::CTeRodoviario();
  testsupport::ScratchDir pasta;
  const std::string pdf = pasta / "dacte.pdf";
  Preparar(*cte, Layout::Compacto, pdf);
  std::string tudo;
  for (const auto& p : Palavras(pdf)) tudo += Juntas(p);
  EXPECT_NE(tudo.find("IMPRESSÃO: 02/01/2026 03:04:05"), std::string::npos) << tudo;
}

}  // namespace
}  // namespace reports
