// What the CT-e writer tests share: the fixed time-zone setting they write with, the golden
// fixtures, and the small XML handling they need (cutting a group out, running xmllint).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "fiscal/CTe.h"
#include "fiscal/CTeW.h"
#include "fiscal/TimeZone.h"
#include "tests/fiscal/CTeWExemplos.h"
#include "tests/fiscal/TestFiles.h"

namespace fiscal::test {

// The offsets written after date-times come from one process-wide setting; the tests pin it to
// a manual -03:00 and put the former setting back.
class FusoFixo {
 public:
  FusoFixo() {
    anterior_.Assign(ConfFusoHorario());
    ConfFusoHorario().SetModoDeteccao(tzManual);
    ConfFusoHorario().SetTimeZoneStr("-03:00");
  }
  ~FusoFixo() { ConfFusoHorario().Assign(anterior_); }

 private:
  TTimeZoneConf anterior_;
};

// The text of the first element named `tag` (from "<tag>" or "<tag " to its end tag); empty when
// there is none. Elements of the same name must not nest.
inline std::string Elemento(const std::string& xml, const std::string& tag) {
  size_t inicio = std::string::npos;
  for (size_t p = xml.find("<" + tag); p != std::string::npos; p = xml.find("<" + tag, p + 1)) {
    const char seguinte = p + tag.size() + 1 < xml.size() ? xml[p + tag.size() + 1] : '\0';
    if (seguinte == '>' || seguinte == ' ' || seguinte == '/') {
      inicio = p;
      break;
    }
  }
  if (inicio == std::string::npos) return {};
  if (xml.compare(xml.find('>', inicio) - 1, 1, "/") == 0)
    return xml.substr(inicio, xml.find('>', inicio) + 1 - inicio);
  const std::string fim = "</" + tag + ">";
  const size_t f = xml.find(fim, inicio);
  if (f == std::string::npos) return {};
  return xml.substr(inicio, f + fim.size() - inicio);
}

// A golden case: a base document, the change under test, and the groups whose text (or absence)
// the fixture records together with every alert line ("tag*" for every element of the name).
enum class TBase { Rodo3, Rodo200, OS3 };

struct TCasoGolden {
  const char* nome;
  TBase base;
  std::function<void(TCTe&, pcteCTeW::TGeradorOpcoes&)> ajuste;
  std::vector<std::string> grupos;
};

inline std::ostream& operator<<(std::ostream& os, const TCasoGolden& caso) {
  return os << caso.nome;
}

inline void PreencherBase(TCTe& cte, TBase base) {
  switch (base) {
    case TBase::Rodo3:
      PreencherCTeRodo(cte);
      break;
    case TBase::Rodo200:
      PreencherCTeRodo200(cte);
      break;
    case TBase::OS3:
      PreencherCTeOS(cte);
      break;
  }
}

// The element's text with the indentation of its first line removed from every line; a comment
// when the document has no such element.
inline std::string ElementoRecuado(const std::string& xml, const std::string& tag) {
  const std::string elemento = Elemento(xml, tag);
  if (elemento.empty()) return "<!-- " + tag + ": absent -->\n";
  const size_t inicio = xml.find(elemento);
  const size_t linha = xml.rfind('\n', inicio);
  const size_t recuo = inicio - (linha == std::string::npos ? 0 : linha + 1);
  std::string saida;
  size_t p = 0;
  while (p < elemento.size()) {
    size_t fim = elemento.find('\n', p);
    if (fim == std::string::npos) fim = elemento.size();
    std::string l = elemento.substr(p, fim - p);
    if (p > 0) l.erase(0, std::min(recuo, l.find_first_not_of(' ')));
    saida += l + "\n";
    p = fim + 1;
  }
  return saida;
}

// Writes the case's document indented and returns the fixture text: the groups, then the alerts.
inline std::string TextoGolden(const TCasoGolden& caso) {
  FusoFixo fuso;
  TCTe cte;
  PreencherBase(cte, caso.base);
  TCTeW escritor(cte);
  escritor.Gerador().Opcoes().IdentarXML = true;
  caso.ajuste(cte, escritor.Opcoes());
  escritor.GerarXml();
  std::string xml;
  for (char c : escritor.Gerador().ArquivoFormatoXML)
    if (c != '\r') xml += c;
  std::string texto;
  for (const std::string& grupo : caso.grupos) {
    // "tag*" records every element of that name, one after the other.
    if (grupo.back() != '*') {
      texto += ElementoRecuado(xml, grupo);
      continue;
    }
    const std::string tag = grupo.substr(0, grupo.size() - 1);
    std::string resto = xml;
    for (std::string e = Elemento(resto, tag); !e.empty(); e = Elemento(resto, tag)) {
      texto += ElementoRecuado(resto, tag);
      resto = resto.substr(resto.find(e) + e.size());
    }
  }
  texto += "<!-- alerts -->\n";
  for (int i = 0; i < escritor.Gerador().ListaDeAlertas.Count(); ++i)
    texto += escritor.Gerador().ListaDeAlertas[i] + "\n";
  return texto;
}

// Compares with tests/fiscal/fixtures/ctew/<name>.txt; with TRELM_UPDATE_GOLDEN set the file is
// written instead (to be reviewed before it is committed).
inline void ConferirGolden(const TCasoGolden& caso) {
  const std::filesystem::path arquivo = std::filesystem::path(TRELM_TEST_DIR) / "fixtures" /
                                        "ctew" / (std::string(caso.nome) + ".txt");
  const std::string obtido = TextoGolden(caso);
  if (std::getenv("TRELM_UPDATE_GOLDEN")) {
    std::filesystem::create_directories(arquivo.parent_path());
    WriteBytes(arquivo, obtido);
    return;
  }
  ASSERT_TRUE(std::filesystem::exists(arquivo)) << "missing fixture " << arquivo;
  EXPECT_EQ(ReadBytes(arquivo), obtido) << "fixture " << arquivo;
}

// xmllint over the text; the status is 0 when it accepts it.
inline int Xmllint(const std::string& argumentos, const std::string& xml, std::string* saida) {
  ScratchDir pasta;
  const std::string arquivo = pasta / "doc.xml";
  WriteBytes(arquivo, xml);
  return RunCommand("xmllint --noout " + argumentos + " " + Quote(arquivo), saida);
}

}  // namespace fiscal::test
