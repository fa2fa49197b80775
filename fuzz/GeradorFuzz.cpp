// libFuzzer target of the fiscal XML writer and the signature element fed with text typed by
// users or handed over by signers: fields of every type with arbitrary values, lengths and
// options, party documents, and the three signature values. Whatever the values, a document of
// cleaned fields must stay well-formed UTF-8 XML (checked with libxml2), and the only
// exceptions allowed are the unguarded conversions of dates, times and booleans.
#include <fuzzer/FuzzedDataProvider.h>
#include <libxml/parser.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fiscal/Gerador.h"
#include "fiscal/Signature.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/Text.h"

namespace {

[[noreturn]] void Falha(const char* o_que, const std::string& xml) {
  std::fprintf(stderr, "GeradorFuzz: %s\n%s\n", o_que, xml.c_str());
  std::abort();
}

void SemErros(void*, const char*, ...) {}

bool BemFormado(const std::string& xml) {
  static const bool iniciado = [] {
    xmlInitParser();
    xmlSetGenericErrorFunc(nullptr, SemErros);
    return true;
  }();
  (void)iniciado;
  xmlDocPtr doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "fuzz.xml", "UTF-8",
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (doc == nullptr) return false;
  xmlFreeDoc(doc);
  return true;
}

// Control characters other than tab and line breaks are no XML characters, and the field
// cleanup keeps them: such values are left out of the well-formedness check.
bool ComControle(const std::string& texto) {
  for (unsigned char c : texto)
    if (c < 0x20 && c != '\t' && c != '\r' && c != '\n') return true;
  return false;
}

const char* const kTags[] = {"xNome", "CNPJ", "vTPrest", "dhEmi", "x", "infQ", "obs"};

rtl::Variant Valor(FuzzedDataProvider& fdp) {
  switch (fdp.ConsumeIntegralInRange(0, 4)) {
    case 0:
      return rtl::Variant(fdp.ConsumeIntegral<int>());
    case 1:
      return rtl::Variant(fdp.ConsumeFloatingPoint<double>());
    case 2:
      return rtl::Variant::FromDateTime(fdp.ConsumeFloatingPointInRange(-700000.0, 3000000.0));
    case 3:
      return rtl::Variant(fdp.ConsumeBool());
    default:
      return rtl::Variant(fdp.ConsumeRandomLengthString(80));
  }
}

void Documento(FuzzedDataProvider& fdp) {
  fiscal::TGerador g;
  fiscal::TGeradorOpcoes& o = g.Opcoes();
  o.IdentarXML = fdp.ConsumeBool();
  o.RetirarEspacos = fdp.ConsumeBool();
  o.RetirarAcentos = fdp.ConsumeBool();
  o.LimitarAPaginaDeCodigo = fdp.ConsumeBool();
  o.SuprimirDecimais = fdp.ConsumeBool();
  o.TagVaziaNoFormatoResumido = fdp.ConsumeBool();
  o.DecimalChar = fdp.ConsumeBool() ? '.' : ',';
  o.TamanhoIdentacao = fdp.ConsumeIntegralInRange(-2, 4);
  o.SomenteValidar = fdp.ConsumeIntegralInRange(0, 7) == 0;
  bool bemFormado = true;

  g.wGrupo("raiz", "#001");
  std::vector<std::string> abertos;
  const int campos = fdp.ConsumeIntegralInRange(1, 12);
  for (int i = 0; i < campos; ++i) {
    const int caso = fdp.ConsumeIntegralInRange(0, 9);
    const char* tag = fdp.PickValueInArray(kTags);
    if (caso == 0) {
      g.wCampoCNPJCPF("#002", "#003", fdp.ConsumeRandomLengthString(30), fdp.ConsumeBool(),
                      fdp.ConsumeBool());
      continue;
    }
    if (caso == 1) {
      const bool cnpj = fdp.ConsumeBool();
      const int pais = fdp.ConsumeBool() ? 1058 : fdp.ConsumeIntegral<int>();
      const std::string doc = fdp.ConsumeRandomLengthString(30);
      if (cnpj)
        g.wCampoCNPJ("#004", doc, pais, fdp.ConsumeBool());
      else
        g.wCampoCPF("#004", doc, pais, fdp.ConsumeBool());
      continue;
    }
    // The caller balances the groups, not the writer.
    if (caso == 2) {
      g.wGrupo(tag, "#005");
      abertos.push_back(tag);
      continue;
    }
    if (caso == 3) {
      if (!abertos.empty()) {
        g.wGrupo("/" + abertos.back(), "#005");
        abertos.pop_back();
      }
      continue;
    }
    const auto tipo = static_cast<fiscal::TpcnTipoCampo>(fdp.ConsumeIntegralInRange(0, 17));
    const int min = fdp.ConsumeIntegralInRange(-2, 20);
    const int max = fdp.ConsumeIntegralInRange(-2, 1200);
    const int ocorrencias = fdp.ConsumeIntegralInRange(0, 1);
    const bool parse = fdp.ConsumeIntegralInRange(0, 5) != 0;
    const rtl::Variant valor = Valor(fdp);
    if (valor.Type() == rtl::VarType::String && ComControle(valor.AsString())) bemFormado = false;
    try {
      if (caso == 4)
        g.wCampoTexto(tipo, "#006", tag, min, max, ocorrencias, valor.AsString(), "Descrição");
      else
        g.wCampo(tipo, "#006", tag, min, max, ocorrencias, valor, "Descrição", parse);
    } catch (const rtl::EConvertError&) {
      // A text that is no date, time or boolean for those types.
      const bool semGuarda = tipo == fiscal::tcDat || tipo == fiscal::tcDatCFe ||
                             tipo == fiscal::tcDatVcto || tipo == fiscal::tcDatHor ||
                             tipo == fiscal::tcDatHorCFe || tipo == fiscal::tcHor ||
                             tipo == fiscal::tcHorCFe || tipo == fiscal::tcBoolStr;
      if (!semGuarda) Falha("a guarded conversion raised", g.ArquivoFormatoXML);
      bemFormado = false;  // the failed field may have left nothing or half of it
      continue;
    }
    if (!parse && caso != 4) bemFormado = false;
  }
  while (!abertos.empty()) {
    g.wGrupo("/" + abertos.back());
    abertos.pop_back();
  }
  g.wGrupo("/raiz");

  if (o.SomenteValidar) {
    if (g.ArquivoFormatoXML.find("<raiz>") == std::string::npos ||
        g.ArquivoFormatoXML.find("</raiz>") == std::string::npos)
      Falha("groups are written when validating", g.ArquivoFormatoXML);
  }
  for (const std::string& linha : g.ListaDeAlertas.Items())
    if (linha.empty()) Falha("an empty alert line", g.ArquivoFormatoXML);
  if (bemFormado && !BemFormado(g.ArquivoFormatoXML))
    Falha("cleaned fields gave malformed XML", g.ArquivoFormatoXML);
}

void Assinatura(FuzzedDataProvider& fdp) {
  fiscal::TSignature s;
  s.Gerador().Opcoes().IdentarXML = fdp.ConsumeBool();
  s.URI = std::to_string(fdp.ConsumeIntegral<uint64_t>());
  s.DigestValue = fdp.ConsumeRandomLengthString(200);
  s.SignatureValue = fdp.ConsumeRandomLengthString(1200);
  s.X509Certificate = fdp.ConsumeRemainingBytesAsString();
  const bool ok = s.GerarXMLCTe();
  const std::string& xml = s.Gerador().ArquivoFormatoXML;
  const bool controle = ComControle(s.DigestValue + s.SignatureValue + s.X509Certificate);
  if (!controle && !BemFormado(xml)) Falha("malformed signature element", xml);
  if (ok != (s.Gerador().ListaDeAlertas.Count() == 0)) Falha("answer and alerts disagree", xml);
  // A second element from the same object is written afresh.
  const std::string primeiro = xml;
  s.GerarXMLCTe();
  if (s.Gerador().ArquivoFormatoXML != primeiro) Falha("a second element differs", xml);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider fdp(data, size);
  if (fdp.ConsumeBool())
    Documento(fdp);
  else
    Assinatura(fdp);
  return 0;
}
