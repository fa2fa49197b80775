// libFuzzer target of the fiscal XML reader. The tail of the input is a list of reads (group
// extraction at any level and item, fields of every type, attributes, documents, last
// positions), the rest is the text read. Every read is checked against a plain model of the
// reader built on the runtime's Pos and Copy, so a search that runs past its text or cuts a
// group differently is caught, not only crashes; the only exceptions allowed are the documented
// ones (conversion errors of dates and entities, the unsupported types, levels out of range).
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "fiscal/FieldText.h"
#include "fiscal/Leitor.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/Text.h"

namespace {

constexpr long long kResto = std::numeric_limits<int>::max();

[[noreturn]] void Falha(const char* o_que) {
  std::fprintf(stderr, "LeitorFuzz: %s\n", o_que);
  std::abort();
}

// Tags of the fiscal messages, so that the reads meet real groups of the seeds.
const char* const kTags[] = {
    "protCTe",    "infProt",   "chCTe",       "nProt",          "cStat", "xMotivo", "dhRecbto",
    "CTe",        "infCte",    "ide",         "emit",           "CNPJ",  "CPF",     "xNome",
    "enderEmit",  "rem",       "dest",        "vPrest",         "Comp",  "vTPrest", "infNF",
    "infNFe",     "Signature", "DigestValue", "dhEmi",          "dEmi",  "tpAmb",   "cUF",
    "infCTeNorm", "infCarga",  "infQ",        "retConsReciCTe", "x",     "",        " ide ",
    "a:b"};

// A tag name taken out of the text itself: what follows a '<' at or after the position, up to a
// blank, '>' or '/'.
std::string TagDoTexto(const std::string& texto, size_t posicao) {
  if (texto.empty()) return "x";
  const size_t abre = texto.find('<', posicao % texto.size());
  if (abre == std::string::npos) return "x";
  size_t i = abre + 1;
  if (i < texto.size() && texto[i] == '/') ++i;
  const size_t inicio = i;
  while (i < texto.size() && i - inicio < 64 && texto[i] != ' ' && texto[i] != '>' &&
         texto[i] != '/')
    ++i;
  return texto.substr(inicio, i - inicio);
}

bool CaractereDePrefixo(char c) {
  const auto u = static_cast<unsigned char>(c);
  return std::isalnum(u) || u == '_' || u == '-' || u == '.' || u >= 0x80;
}

// Position (from 1) of the first tag abertura + "prefix:" + nome followed by one of seguintes
// (a blank among them standing for every blank), and in `tamanho` its length without that
// character; 0 when there is none.
size_t PosPrefixada(const std::string& s, const std::string& abertura, const std::string& nome,
                    const std::string& seguintes, size_t& tamanho) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (s.compare(i, abertura.size(), abertura) != 0) continue;
    size_t j = i + abertura.size();
    const size_t inicioPrefixo = j;
    while (j < s.size() && CaractereDePrefixo(s[j])) ++j;
    if (j == inicioPrefixo || j >= s.size() || s[j] != ':') continue;
    ++j;
    if (nome.empty() || s.compare(j, nome.size(), nome) != 0) continue;
    j += nome.size();
    if (j >= s.size()) continue;
    char c = s[j];
    if (c == '\t' || c == '\r' || c == '\n') c = ' ';
    if (seguintes.find(c) == std::string::npos) continue;
    tamanho = j - i;
    return i + 1;
  }
  return 0;
}

// The reader as plain searches on copies of the texts.
struct Modelo {
  std::array<std::string, fiscal::TLeitor::kNiveis> niveis;
  std::string grupo;

  std::string Extrai(const std::string& arquivo, int nivel, const std::string& tagInicio,
                     const std::string& tagFim, int item) {
    const std::string ti = rtl::Trim(tagInicio);
    const std::string tf = rtl::Trim(tagFim).empty() ? ti : rtl::Trim(tagFim);
    const long long n = static_cast<long long>(tf.size());
    niveis[0] = arquivo;
    std::string s = niveis[static_cast<size_t>(nivel - 1)];
    grupo.clear();
    // An end tag: "</tf>", else (with `dois` set) "</tf:", else "</p:tf>"; its length in L.
    const auto fim = [&](const std::string& t, bool dois, long long& L) {
      L = n + 2;
      size_t p = rtl::Pos("</" + tf + ">", t);
      if (p == 0 && dois) p = rtl::Pos("</" + tf + ":", t);
      size_t tamanho = 0;
      if (p == 0 && (p = PosPrefixada(t, "</", tf, ">", tamanho)) != 0)
        L = static_cast<long long>(tamanho);
      return p;
    };
    long long L = 0;
    // Where s starts in the level's text.
    size_t desloc = 0;
    // The first start tag of ti in t: "<ti" followed by '>', '/' or a blank, the earliest of
    // them; else, the earliest under a prefix. 0 when none; ti empty has none.
    const auto semPrefixo = [&ti](const std::string& t) {
      size_t q = 0;
      if (ti.empty()) return q;
      for (const char* depois : {">", "/", " ", "\t", "\r", "\n"}) {
        const size_t b = rtl::Pos("<" + ti + depois, t);
        if (b != 0 && (q == 0 || b < q)) q = b;
      }
      return q;
    };
    const auto prefixada = [&ti](const std::string& t) {
      size_t tamanho = 0;
      return ti.empty() ? 0 : PosPrefixada(t, "<", ti, "> /", tamanho);
    };
    const auto inicioDoItem = [&](const std::string& t) {
      const size_t q = semPrefixo(t);
      return q != 0 ? q : prefixada(t);
    };
    for (int i = 1; i < item; ++i) {
      const size_t p = fim(s, false, L);
      // An empty item before the end tag is skipped alone.
      const size_t a = inicioDoItem(p != 0 ? s.substr(0, p - 1) : s);
      if (a != 0) {
        const size_t fecha = s.find('>', a);
        if (fecha != std::string::npos && s[fecha - 1] == '/') {
          desloc += fecha + 1;
          s = s.substr(fecha + 1);
          continue;
        }
      }
      const size_t salto = p != 0 ? p + static_cast<size_t>(L) : static_cast<size_t>(n + 2);
      desloc += std::min(salto, s.size());
      s = rtl::Copy(s, static_cast<long long>(salto) + 1, kResto);
    }
    const std::string resto = s;
    size_t p = fim(s, true, L);
    s = rtl::Copy(s, 1, static_cast<long long>(p) + L + 1);
    size_t q = 0;
    if (ti.empty()) {
      q = rtl::Pos("<>", s);
      if (q == 0) {
        for (const char* branco : {" ", "\t", "\r", "\n"}) {
          const size_t b = rtl::Pos(std::string("<") + branco, s);
          if (b != 0 && (q == 0 || b < q)) q = b;
        }
      }
      if (q == 0) q = rtl::Pos("<:", s);
    } else {
      q = semPrefixo(s);
      if (q == 0) q = rtl::Pos("<" + ti + ":", s);
      if (q == 0) q = prefixada(s);
    }
    if (q == 0) {
      // The first group written as one empty tag ("<tag/>", "<tag .../>") of what is left.
      const std::string& texto = resto;
      const std::string abertura = "<" + ti;
      for (size_t a = texto.find(abertura); a != std::string::npos;
           a = texto.find(abertura, a + 1)) {
        const size_t depois = a + abertura.size();
        if (depois >= texto.size()) break;
        const char c = texto[depois];
        if (c != '/' && c != ' ' && c != '\t' && c != '\r' && c != '\n') continue;
        const size_t fecha = texto.find('>', depois);
        if (fecha == std::string::npos) break;
        if (texto[fecha - 1] != '/') continue;
        grupo = texto.substr(a, fecha + 1 - a);
        niveis[static_cast<size_t>(nivel)] = grupo;
        return grupo;
      }
      // Else the first one under a prefix.
      for (size_t a = 0; a < texto.size(); ++a) {
        size_t tamanho = 0;
        const size_t achado = PosPrefixada(texto.substr(a), "<", ti, "/ ", tamanho);
        if (achado == 0) break;
        a += achado - 1;
        const size_t fecha = texto.find('>', a + tamanho);
        if (fecha == std::string::npos) break;
        if (texto[fecha - 1] != '/') continue;
        grupo = texto.substr(a, fecha + 1 - a);
        niveis[static_cast<size_t>(nivel)] = grupo;
        return grupo;
      }
      return {};
    }
    {
      // A start tag that closes itself is the whole group.
      const std::string& texto = niveis[static_cast<size_t>(nivel - 1)];
      const size_t a = desloc + q - 1;
      const size_t fecha = texto.find('>', a);
      if (fecha != std::string::npos && texto[fecha - 1] == '/') {
        grupo = texto.substr(a, fecha + 1 - a);
        niveis[static_cast<size_t>(nivel)] = grupo;
        return grupo;
      }
    }
    s = rtl::Copy(s, static_cast<long long>(q), kResto);
    const size_t r = fim(s, true, L);
    grupo = rtl::TrimRight(rtl::Copy(s, 1, static_cast<long long>(r) + L));
    niveis[static_cast<size_t>(nivel)] = grupo;
    return grupo;
  }

  // The raw content of a leaf element, before any conversion.
  std::string Conteudo(const std::string& tag, const std::string& tagParada) const {
    const std::string t = rtl::UpperCase(rtl::Trim(tag));
    const std::string parada = rtl::UpperCase(rtl::Trim(tagParada));
    const std::string g = rtl::UpperCase(grupo);
    // "<T>", else "<p:T>"; L is the length of the tag without its '>'.
    const auto abre = [&g](const std::string& nome, size_t& L) {
      L = nome.size() + 1;
      size_t p = rtl::Pos("<" + nome + ">", g);
      if (p == 0 && !nome.empty()) p = PosPrefixada(g, "<", nome, ">", L);
      return p;
    };
    size_t L = 0, Lparada = 0;
    const size_t b = abre(t, L);
    size_t c = b;
    if (!parada.empty()) {
      c = abre(parada, Lparada);
      if (c == 0) c = b;
    }
    if (b == 0 || c < b) return {};
    const long long inicio = static_cast<long long>(b + L + 1);
    const std::string prefixo = g.substr(b, L - 1 - t.size());
    const long long fim = static_cast<long long>(rtl::Pos("</" + prefixo + t + ">", g));
    if (fim <= inicio) return {};
    return rtl::Trim(rtl::Copy(grupo, inicio, fim - inicio));
  }

  // Position (from 1) of the attribute name at or after `de`. A name given with its "=" stands
  // also with blanks before the "=" ("Id = ", as XML allows); `tamanho` is then the length of
  // the name, the blanks and the "=".
  size_t PosNome(const std::string& a, size_t de, size_t& tamanho) const {
    tamanho = a.size();
    if (a.size() < 2 || a.back() != '=') return rtl::Pos(a, grupo, de);
    const std::string nome = a.substr(0, a.size() - 1);
    for (size_t p = grupo.find(nome, de - 1); p != std::string::npos; p = grupo.find(nome, p + 1)) {
      const size_t igual = grupo.find_first_not_of(" \t\r\n", p + nome.size());
      if (igual != std::string::npos && grupo[igual] == '=') {
        tamanho = igual + 1 - p;
        return p + 1;
      }
    }
    return 0;
  }

  std::string Atributo(const std::string& atributo, const std::string& tag) const {
    const std::string a = rtl::Trim(atributo);
    const std::string t = rtl::Trim(tag);
    const size_t pt = t.empty() ? 0 : rtl::Pos(t, grupo);
    size_t tamanho = 0;
    size_t pa = PosNome(a, 1, tamanho);
    if (pt > 0 && pa < pt) pa = PosNome(a, pt, tamanho);
    if (pa == 0) return {};
    const std::string resto =
        rtl::Trim(rtl::Copy(grupo, static_cast<long long>(pa + tamanho), kResto));
    const size_t aspas = rtl::Pos("\"", resto);
    const size_t apostrofo = rtl::Pos("'", resto);
    const std::string q = apostrofo > 0 && (aspas == 0 || apostrofo < aspas) ? "'" : "\"";
    const size_t abre = rtl::Pos(q, resto);
    if (abre == 0) return {};
    const std::string depois =
        rtl::Trim(rtl::Copy(resto, static_cast<long long>(abre) + 1, kResto));
    const size_t fecha = rtl::Pos(q, depois);
    if (fecha <= 1) return {};
    return fiscal::DecodificarEntidadesXML(rtl::Copy(depois, 1, static_cast<long long>(fecha) - 1));
  }
};

size_t PosLastModelo(const std::string& sub, const std::string& s) {
  if (sub.empty() || sub.size() > s.size()) return 0;
  const size_t p = s.rfind(sub);
  return p == std::string::npos ? 0 : p + 1;
}

void ConferirNiveis(const fiscal::TLeitor& leitor, const Modelo& modelo) {
  if (leitor.Grupo != modelo.grupo) Falha("Grupo differs from the model");
  for (int i = 1; i < fiscal::TLeitor::kNiveis; ++i)
    if (leitor.Nivel(i) != modelo.niveis[static_cast<size_t>(i)]) Falha("level differs");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider fdp(data, size);
  // The reads come first, from the end of the input; their tags are resolved once the text is
  // known.
  struct Bruta {
    int tipo, nivel, item, campo, formaTag, formaTag2;
    uint16_t posTag, posTag2;
    size_t indiceTag, indiceTag2;
  };
  const int quantas = fdp.ConsumeIntegralInRange(1, 24);
  std::vector<Bruta> brutas;
  for (int i = 0; i < quantas; ++i) {
    Bruta b{};
    b.tipo = fdp.ConsumeIntegralInRange(0, 9);
    b.nivel = fdp.ConsumeIntegralInRange(0, 40) == 0 ? fdp.ConsumeIntegralInRange(-2, 11)
                                                     : fdp.ConsumeIntegralInRange(1, 4);
    b.item = fdp.ConsumeIntegralInRange(0, 6);
    b.campo = fdp.ConsumeIntegralInRange(0, 17);
    b.formaTag = fdp.ConsumeIntegralInRange(0, 3);
    b.formaTag2 = fdp.ConsumeIntegralInRange(0, 4);
    b.posTag = fdp.ConsumeIntegral<uint16_t>();
    b.posTag2 = fdp.ConsumeIntegral<uint16_t>();
    b.indiceTag = fdp.ConsumeIntegralInRange<size_t>(0, std::size(kTags) - 1);
    b.indiceTag2 = fdp.ConsumeIntegralInRange<size_t>(0, std::size(kTags) - 1);
    brutas.push_back(b);
  }
  const std::string texto = fdp.ConsumeRemainingBytesAsString();

  const auto tag = [&](int forma, uint16_t pos, size_t indice) -> std::string {
    switch (forma) {
      case 0:
        return kTags[indice];
      case 1:
      case 2:
        return TagDoTexto(texto, pos);
      case 3:
        return "";
      default:
        return TagDoTexto(texto, pos) + "=";
    }
  };

  fiscal::TLeitor leitor;
  Modelo modelo;
  leitor.Arquivo = texto;
  modelo.grupo = leitor.Grupo;

  for (const Bruta& b : brutas) {
    const std::string t1 = tag(b.formaTag == 3 ? 1 : b.formaTag, b.posTag, b.indiceTag);
    const std::string t2 = tag(b.formaTag2, b.posTag2, b.indiceTag2);
    switch (b.tipo) {
      case 0:
      case 1:
      case 2: {
        // A group at some level; the end tag is usually the start tag's.
        const std::string fim = b.tipo == 2 ? t2 : "";
        if (b.nivel < 1 || b.nivel > 9) {
          const std::string antes = leitor.Grupo;
          try {
            leitor.rExtrai(b.nivel, t1, fim, b.item);
            Falha("a level out of range was accepted");
          } catch (const rtl::EListError&) {
          }
          if (leitor.Grupo != antes) Falha("a refused level changed Grupo");
          break;
        }
        const std::string r = leitor.rExtrai(b.nivel, t1, fim, b.item);
        if (r != modelo.Extrai(texto, b.nivel, t1, fim, b.item)) Falha("rExtrai differs");
        if (leitor.Nivel(0) != texto) Falha("level 0 is not the text");
        ConferirNiveis(leitor, modelo);
        break;
      }
      case 3:
      case 4: {
        const auto tipo = static_cast<fiscal::TpcnTipoCampo>(b.campo);
        const std::string parada = b.formaTag2 >= 3 ? "" : t2;
        const std::string conteudo = modelo.Conteudo(t1, parada);
        // Every type but text reads character references as the characters they stand for;
        // a malformed one is a conversion error.
        bool referenciaMalFormada = false;
        std::string decodificado;
        try {
          decodificado = fiscal::DecodificarReferenciasXML(conteudo);
        } catch (const rtl::EConvertError&) {
          referenciaMalFormada = true;
        }
        try {
          if (leitor.rCampo(fiscal::tcEsp, t1, parada).AsString() != decodificado)
            Falha("rCampo content differs");
          if (referenciaMalFormada) Falha("a malformed reference was read");
        } catch (const rtl::EConvertError&) {
          if (!referenciaMalFormada) Falha("a well-formed content was refused");
        }
        try {
          const rtl::Variant v = leitor.rCampo(tipo, t1, parada);
          if (tipo == fiscal::tcBoolStr || tipo == fiscal::tcStrOrig || tipo == fiscal::tcNumStr)
            Falha("an unsupported type was read");
          if (tipo == fiscal::tcStr && v.AsString() != fiscal::DecodificarEntidadesXML(conteudo))
            Falha("tcStr differs");
          if (tipo == fiscal::tcInt && v.AsInteger() < 0) Falha("tcInt below 0");
          if (conteudo.empty() && tipo != fiscal::tcStr && tipo != fiscal::tcEsp &&
              v.AsInteger() != 0)
            Falha("an empty content is not 0");
        } catch (const rtl::EConvertError&) {
          // Malformed dates, times and character references.
        } catch (const rtl::Exception& e) {
          const bool naoSuportado =
              tipo == fiscal::tcBoolStr || tipo == fiscal::tcStrOrig || tipo == fiscal::tcNumStr;
          if (!naoSuportado || std::string(e.what()).rfind("Tag <", 0) != 0) throw;
        }
        break;
      }
      case 5: {
        std::string esperado;
        bool erroEsperado = false;
        try {
          esperado = modelo.Atributo(t2, b.formaTag == 3 ? "" : t1);
        } catch (const rtl::EConvertError&) {
          erroEsperado = true;
        }
        try {
          const std::string v = leitor.rAtributo(t2, b.formaTag == 3 ? "" : t1).AsString();
          if (erroEsperado || v != esperado) Falha("rAtributo differs");
        } catch (const rtl::EConvertError&) {
          if (!erroEsperado) Falha("rAtributo raised alone");
        }
        break;
      }
      case 6:
        try {
          leitor.rCampoCNPJCPF(t2);
        } catch (const rtl::EConvertError&) {
        }
        break;
      case 7:
        // Reading the whole text, or a level, as the current group.
        leitor.Grupo = b.item % 2 == 0 ? leitor.Arquivo
                                       : leitor.Nivel(b.nivel < 1 || b.nivel > 9 ? 1 : b.nivel);
        modelo.grupo = leitor.Grupo;
        break;
      case 8:
        if (fiscal::TLeitor::PosLast(t1, texto) != PosLastModelo(t1, texto))
          Falha("PosLast differs");
        break;
      case 9: {
        std::istringstream stream(texto);
        leitor.CarregarArquivo(stream);
        if (leitor.Arquivo != texto) Falha("a stream was not read verbatim");
        break;
      }
    }
  }
  return 0;
}
