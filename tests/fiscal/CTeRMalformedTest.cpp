// Damaged documents: every prefix of every reader fixture and seeded corruptions of them. The
// reader may refuse them only with its documented errors (missing Id or version, conversion
// errors); anything else, or a sanitizer report, is a fault.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "TestFiles.h"
#include "fiscal/CTeR.h"
#include "fiscal/CTeRCampos.h"
#include "fiscal/DFeException.h"
#include "platform/rtl/Exception.h"

namespace fiscal {
namespace {

std::vector<std::filesystem::path> Fixtures() {
  std::vector<std::filesystem::path> lista;
  for (const auto& entrada :
       std::filesystem::directory_iterator(std::string(TRELM_TEST_DIR) + "/fixtures/cter"))
    if (entrada.path().extension() == ".xml") lista.push_back(entrada.path());
  std::sort(lista.begin(), lista.end());
  return lista;
}

// Empty when the reading ended as documented; otherwise what escaped.
std::string Ler(const std::string& xml) {
  TCTe cte;
  TCTeR leitor(cte);
  leitor.Leitor().Arquivo = xml;
  try {
    leitor.LerXml();
  } catch (const EZefoDFeException&) {
  } catch (const rtl::EConvertError&) {
  } catch (const std::exception& e) {
    return std::string("unexpected exception: ") + e.what();
  }
  return {};
}

// Whether every case runs: in optimised builds, and under the sanitizers (CI time, where a fixed,
// seeded third of the cuts and rounds runs) when TRELM_FULL_MODEL asks for it.
bool Completo() {
#if defined(__SANITIZE_ADDRESS__) || defined(TRELM_ASAN)
  return std::getenv("TRELM_FULL_MODEL") != nullptr;
#else
  return true;
#endif
}

// Cuts on both sides of every markup character (where a reader must stop short of a missing
// end) and every thirteenth byte elsewhere.
TEST(CTeRMalformedTest, PrefixesOfEveryFixture) {
  const auto fixtures = Fixtures();
  ASSERT_GE(fixtures.size(), 5u);
  const std::string marcas = "<>\"'";
  const bool completo = Completo();
  std::mt19937 sorteio(20180511);
  for (const auto& caminho : fixtures) {
    const std::string xml = test::ReadBytes(caminho);
    for (size_t n = 0; n < xml.size(); ++n) {
      const bool marca = marcas.find(xml[n]) != std::string::npos ||
                         (n > 0 && marcas.find(xml[n - 1]) != std::string::npos);
      if (!marca && n % 13 != 0) continue;
      if (!completo && sorteio() % 3 != 0) continue;
      const std::string falha = Ler(xml.substr(0, n));
      ASSERT_EQ(falha, "") << caminho.filename() << " cut at " << n;
    }
  }
}

TEST(CTeRMalformedTest, SeededCorruptionsOfEveryFixture) {
  // Characters that move tag and value boundaries around.
  const std::string especiais = "<>/\"'&;=:x 0-9.,#\r\n";
  std::mt19937 gerador(20180510);
  const int rodadas = Completo() ? 1500 : 500;
  for (const auto& caminho : Fixtures()) {
    const std::string original = test::ReadBytes(caminho);
    for (int rodada = 0; rodada < rodadas; ++rodada) {
      std::string xml = original;
      const int mudancas = 1 + static_cast<int>(gerador() % 4);
      for (int m = 0; m < mudancas && !xml.empty(); ++m) {
        const size_t pos = gerador() % xml.size();
        const size_t tam = 1 + gerador() % 40;
        switch (gerador() % 5) {
          case 0:  // delete a span
            xml.erase(pos, tam);
            break;
          case 1:  // repeat a span
            xml.insert(pos, xml.substr(pos, tam));
            break;
          case 2:  // overwrite one byte
            xml[pos] = especiais[gerador() % especiais.size()];
            break;
          case 3:  // move a span elsewhere
          {
            const std::string trecho = xml.substr(pos, tam);
            xml.erase(pos, tam);
            xml.insert(xml.empty() ? 0 : gerador() % (xml.size() + 1), trecho);
            break;
          }
          default:  // a stray byte of any value
            xml.insert(pos, 1, static_cast<char>(gerador() % 256));
            break;
        }
      }
      const std::string falha = Ler(xml);
      ASSERT_EQ(falha, "") << caminho.filename() << " round " << rodada << ":\n" << xml;
    }
  }
}

TEST(CTeRMalformedTest, HostileValuesInEveryKindOfField) {
  const std::string valores[] = {
      "",
      " ",
      "-",
      "99999999999999999999",
      "-2147483649",
      "1e308",
      "1e-400",
      "nan",
      "inf",
      "0x10",
      "&#xD800;",
      "&#x110000;",
      "&#xZZ;",
      "&amp",
      "9999-99-99",
      "0000-00-00T00:00:00",
      "2018-05-10T99:99:99",
      "2018",
      "::",
      "\xff\xfe",
  };
  const std::string campos[] = {"cCT",     "CFOP",     "mod",      "dhEmi",  "dProg", "hIni",
                                "vTPrest", "qtdRat",   "cUnid",    "qCarga", "dEmi",  "xNome",
                                "toma",    "cInfManu", "vTar",     "cStat",  "nCT",   "unidRat",
                                "CST",     "chave",    "dhRecbto", "dPrev",  "nMinu", "vFrete"};
  for (const auto& caminho : Fixtures()) {
    const std::string original = test::ReadBytes(caminho);
    for (const std::string& campo : campos) {
      for (const std::string& valor : valores) {
        // Every element of that name gets the value.
        std::string xml = original;
        const std::string abre = "<" + campo + ">";
        const std::string fecha = "</" + campo + ">";
        for (size_t p = xml.find(abre); p != std::string::npos; p = xml.find(abre, p + 1)) {
          const size_t f = xml.find(fecha, p);
          if (f == std::string::npos) break;
          xml.replace(p + abre.size(), f - p - abre.size(), valor);
        }
        const std::string falha = Ler(xml);
        ASSERT_EQ(falha, "") << caminho.filename() << ": " << campo << " = " << valor;
      }
    }
  }
}

// The reader walks the items of a repeated group once; it must meet the same groups, in the same
// order, as counting them with rExtrai's item number does, on damaged texts too.
TEST(CTeRMalformedTest, WalkingTheItemsMeetsTheGroupsCountingThemFinds) {
  std::mt19937 gerador(1234);
  const std::string tags[] = {"infNFe", "infNF", "ObsCont", "infUnidTransp", "infQ",
                              "pass",   "Comp",  "autXML",  "detCont",       "seg"};
  int comparados = 0;
  for (const auto& caminho : Fixtures()) {
    const std::string original = test::ReadBytes(caminho);
    for (int rodada = 0; rodada < 60; ++rodada) {
      std::string xml = original;
      for (int m = 0; rodada > 0 && m < 3; ++m) {
        const size_t pos = gerador() % xml.size();
        if (gerador() % 2)
          xml.erase(pos, 1 + gerador() % 30);
        else
          xml.insert(pos, xml.substr(gerador() % xml.size(), 1 + gerador() % 60));
      }
      for (const std::string& tag : tags) {
        // A prefixed end tag alone makes rExtrai step over a group a few characters at a time.
        if (xml.find("</" + tag + ":") != std::string::npos) continue;
        std::vector<std::string> andando;
        LerCampo::ParaCadaGrupo(xml, tag, [&](TLeitor& item) { andando.push_back(item.Grupo); });
        TLeitor contando;
        contando.Arquivo = xml;
        size_t n = 0;
        for (std::string g = contando.rExtrai(1, tag, "", 1); !g.empty();
             g = contando.rExtrai(1, tag, "", static_cast<int>(++n) + 1)) {
          ASSERT_LT(n, andando.size()) << caminho.filename() << " " << tag << " round " << rodada;
          ASSERT_EQ(andando[n], g) << caminho.filename() << " " << tag << " round " << rodada;
        }
        ASSERT_EQ(n, andando.size()) << caminho.filename() << " " << tag << " round " << rodada;
        comparados += static_cast<int>(n);
      }
    }
  }
  EXPECT_GT(comparados, 1000);
}

// Items written as empty elements ("<pass/>", as other systems write an item with nothing in it)
// are items like any other, each one counted, next to each other or between full ones.
TEST(CTeRMalformedTest, EveryItemWrittenEmptyIsAnItem) {
  struct Caso {
    const char* texto;
    const char* tag;
    std::vector<std::string> itens;
  };
  const Caso casos[] = {
      {"<fluxo><pass/><pass/></fluxo>", "pass", {"<pass/>", "<pass/>"}},
      // One item alone, in each form.
      {"<a><x/></a>", "x", {"<x/>"}},
      {"<a><x /></a>", "x", {"<x />"}},
      {"<a><x a=\"1\"/></a>", "x", {"<x a=\"1\"/>"}},
      {"<a><x></x></a>", "x", {"<x></x>"}},
      {"<a><x a=\"1\" /><x>b</x></a>", "x", {"<x a=\"1\" />", "<x>b</x>"}},
      {"<a><x/><x></x><x/></a>", "x", {"<x/>", "<x></x>", "<x/>"}},
      {"<pass><xPass>A</xPass></pass><pass /><pass><xPass>C</xPass></pass>",
       "pass",
       {"<pass><xPass>A</xPass></pass>", "<pass />", "<pass><xPass>C</xPass></pass>"}},
      {"<c><ObsCont xCampo=\"A\"/><ObsCont xCampo=\"B\"><xTexto>b</xTexto></ObsCont>"
       "<ObsCont\txCampo=\"C\" /></c>",
       "ObsCont",
       {"<ObsCont xCampo=\"A\"/>", "<ObsCont xCampo=\"B\"><xTexto>b</xTexto></ObsCont>",
        "<ObsCont\txCampo=\"C\" />"}},
      {"<cte:fluxo><cte:pass/>\r\n<cte:pass/></cte:fluxo>", "pass", {"<cte:pass/>", "<cte:pass/>"}},
      {"<i><infQ/><infQ/><infQ><qCarga>1</qCarga></infQ></i>",
       "infQ",
       {"<infQ/>", "<infQ/>", "<infQ><qCarga>1</qCarga></infQ>"}},
      // An empty element inside a full item is that item's, not one of its own.
      {"<pass><x><pass/></x></pass><pass/>", "pass", {"<pass><x><pass/></x></pass>", "<pass/>"}},
  };
  for (const Caso& caso : casos) {
    std::vector<std::string> lidos;
    LerCampo::ParaCadaGrupo(caso.texto, caso.tag,
                            [&](TLeitor& item) { lidos.push_back(item.Grupo); });
    EXPECT_EQ(lidos, caso.itens) << caso.texto;
  }

  // Read into the model, no item is lost.
  TCTe cte;
  TCTeR leitor(cte);
  leitor.Leitor().Arquivo =
      "<CTe><infCte versao=\"3.00\" Id=\"CTe1\"><compl><fluxo><xOrig>SPO</xOrig><pass/><pass/>"
      "<pass><xPass>SJC</xPass></pass><pass/></fluxo><ObsCont xCampo=\"A\"/>"
      "<ObsCont xCampo=\"B\"><xTexto>b</xTexto></ObsCont></compl></infCte></CTe>";
  leitor.LerXml();
  ASSERT_EQ(cte.Compl().fluxo().pass().Count(), 4);
  EXPECT_EQ(cte.Compl().fluxo().pass()[2].xPass, "SJC");
  ASSERT_EQ(cte.Compl().ObsCont().Count(), 2);
  EXPECT_EQ(cte.Compl().ObsCont()[0].xCampo, "A");
  EXPECT_EQ(cte.Compl().ObsCont()[1].xTexto, "b");
}

// Tens of thousands of items read in one pass; counting them from the first group for every
// item would take hours here.
TEST(CTeRMalformedTest, ManyItemsAreReadInOnePass) {
  std::string autorizados;
  for (int i = 0; i < 20000; ++i)
    autorizados += "<autXML><CPF>" + std::to_string(i) + "</CPF></autXML>";
  std::string notas;
  for (int i = 0; i < 3000; ++i)
    notas += "<infNFe><chave>" + std::to_string(i) +
             "</chave><infUnidTransp><tpUnidTransp>1</tpUnidTransp><qtdRat>1.5</qtdRat>"
             "</infUnidTransp></infNFe>";
  TCTe cte;
  TCTeR leitor(cte);
  leitor.Leitor().Arquivo = "<CTe><infCte versao=\"3.00\" Id=\"CTe1\"><infCTeNorm><infDoc>" +
                            notas + "</infDoc></infCTeNorm>" + autorizados + "</infCte></CTe>";
  leitor.LerXml();
  ASSERT_EQ(cte.autXML().Count(), 20000);
  EXPECT_EQ(cte.autXML()[19999].CNPJCPF, "19999");
  ASSERT_EQ(cte.infCTeNorm().infDoc().infNFe().Count(), 3000);
  EXPECT_EQ(cte.infCTeNorm().infDoc().infNFe()[2999].chave, "2999");
  EXPECT_DOUBLE_EQ(cte.infCTeNorm().infDoc().infNFe()[2999].infUnidTransp()[0].qtdRat, 1.5);
}

// The offset kept from a date-time is one of the form [+-]hh:mm ending a full date-time; any
// other ending keeps none, and the writer then takes the configured one.
TEST(CTeRMalformedTest, TheOffsetOfADateTimeIsKeptOnlyWhenWellFormed) {
  const std::pair<const char*, const char*> casos[] = {
      {"2026-12-10T10:00:00-05:00", "-05:00"},
      {"2026-12-10T10:00:00-02:00", "-02:00"},
      {"2026-12-10T10:00:00+14:00", "+14:00"},
      {"2026-12-10T10:00:00", ""},
      {"2026-12-10T10:00:00Z", ""},
      {"2026-12-10T10:00:00-0500", ""},
      {"2026-12-10T10:00:00-15:00", ""},
      {"2026-12-10T10:00:00-05:60", ""},
      {"2026-12-10T10:00:00 05:00", ""},
      {"-05:00", ""},
      {"", ""},
  };
  for (const auto& [texto, fuso] : casos) EXPECT_EQ(LerCampo::FusoDaDataHora(texto), fuso) << texto;
}

}  // namespace
}  // namespace fiscal
