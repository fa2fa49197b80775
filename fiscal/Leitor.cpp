#include "fiscal/Leitor.h"

#include <string.h>

#include <algorithm>
#include <limits>
#include <string_view>

#include "fiscal/FieldText.h"
#include "fiscal/TextUtil.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/Stream.h"
#include "platform/rtl/StringList.h"
#include "platform/rtl/Text.h"
#include "platform/rtl/TextView.h"
#include "platform/xml/Documento.h"

namespace fiscal {
namespace {

constexpr long long kRestoLeitor = std::numeric_limits<int>::max();

// rtl::Pos from the start of text; memmem skips ahead faster than a scan for the first byte,
// which in markup ('<') is everywhere.
size_t PosTexto(std::string_view agulha, std::string_view text) {
  if (agulha.empty() || text.empty()) return 0;
  const void* hit = memmem(text.data(), text.size(), agulha.data(), agulha.size());
  return hit == nullptr ? 0 : static_cast<size_t>(static_cast<const char*>(hit) - text.data()) + 1;
}

// A byte of a namespace prefix: the name characters of markup (UTF-8 bytes of accented letters
// included), but not the ':' that ends it.
bool CaractereDePrefixo(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' ||
         u == '-' || u == '.' || u >= 0x80;
}

// A tag found by PosMarcacao: the position (from 1; 0 when none) of its '<', the length of the
// tag up to the end of its name ("</ns2:cStat" is 11) and the prefix with its colon ("ns2:", or
// empty).
struct Marcacao {
  size_t pos = 0;
  size_t tamanho = 0;
  std::string_view prefixo;
};

// The first tag of `nome` ("<nome", or "</nome" for an end tag) followed by seguintes[0]; when
// there is none, followed by seguintes[1]; and so on. Only when none of those is there, the first
// one written under a namespace prefix ("<ns2:nome", as some servers write every element),
// followed by the first of seguintes that is '>' or a blank, in the same order. A longer name
// that merely ends or begins with `nome` ("<xnome", "<nomeX") is no tag of it.
// One pass over the text instead of one search per form: a group that is not there would
// otherwise be looked for from end to end once for each. Going back over a prefix stops at the
// colon of the hit before, so the pass stays linear.
Marcacao PosMarcacao(std::string_view nome, bool fim, std::string_view seguintes,
                     std::string_view text, bool ignorarCaixa = false) {
  Marcacao achados[8];
  const size_t n = std::min<size_t>(seguintes.size(), std::size(achados) / 2);
  const size_t abertura = fim ? 2 : 1;
  // Without a name only the opening itself is looked for ("<>", "< "), as ever.
  const std::string_view agulha = nome.empty() ? (fim ? "</" : "<") : nome;
  for (size_t de = 0; de < text.size();) {
    size_t p = std::string_view::npos;
    if (ignorarCaixa) {
      p = rtl::FindIgnoreCase(text, agulha, de);
    } else if (const size_t achado = PosTexto(agulha, text.substr(de)); achado != 0) {
      p = de + achado - 1;
    }
    if (p == std::string_view::npos) break;
    de = p + 1;
    const size_t depois = p + agulha.size();
    if (depois >= text.size()) break;
    // A tab or a line end after a name is a blank like any other.
    const char c = text[depois];
    size_t k = seguintes.substr(0, n).find(c == '\t' || c == '\r' || c == '\n' ? ' ' : c);
    if (k == std::string_view::npos) continue;

    size_t inicioNome = nome.empty() ? p + abertura : p;
    bool prefixado = false;
    if (!nome.empty() && p > 0 && text[p - 1] == ':') {
      size_t a = p - 1;
      while (a > 0 && CaractereDePrefixo(text[a - 1])) --a;
      if (a == p - 1 || seguintes[k] == ':') continue;
      inicioNome = a;
      prefixado = true;
    }
    if (inicioNome < abertura || text[inicioNome - 1] != (fim ? '/' : '<') ||
        (fim && text[inicioNome - 2] != '<'))
      continue;
    if (!prefixado && k == 0)
      return {inicioNome - abertura + 1, depois - (inicioNome - abertura), {}};
    if (prefixado) k += n;
    if (achados[k].pos == 0)
      achados[k] = {inicioNome - abertura + 1, depois - (inicioNome - abertura),
                    text.substr(inicioNome, p - inicioNome)};
  }
  for (const Marcacao& m : achados)
    if (m.pos != 0) return m;
  return {};
}

// The end tag "</tag>", or a prefixed end "</tag:" when there is none, or "</ns:tag>".
Marcacao PosFim(const std::string& tag, std::string_view s) {
  return PosMarcacao(tag, true, ">:", s);
}

// rtl::Copy without the copy: the same clamping, as a view into text.
std::string_view Trecho(std::string_view text, long long index, long long count) {
  if (index < 1) index = 1;
  if (count <= 0 || index > static_cast<long long>(text.size())) return {};
  const auto start = static_cast<size_t>(index - 1);
  return text.substr(start, std::min<size_t>(static_cast<size_t>(count), text.size() - start));
}

// rtl::Pos of the needle in the text, ignoring ASCII case (1-based, 0 when absent).
size_t PosMaiusculas(std::string_view agulha, std::string_view text) {
  const size_t p = agulha.empty() ? std::string_view::npos : rtl::FindIgnoreCase(text, agulha);
  return p == std::string_view::npos ? 0 : p + 1;
}

int Numero(const std::string& texto, long long inicio, long long tamanho) {
  return rtl::StrToInt(rtl::Copy(texto, inicio, tamanho));
}

rtl::TDateTime DataDoCalendario(int ano, int mes, int dia) {
  return rtl::EncodeDate(ano, mes, dia);
}

rtl::TDateTime Hora(int hora, int minuto, int segundo) {
  return rtl::EncodeTime(hora, minuto, segundo, 0);
}

// A date and a time of day as one value: before 1899-12-30 the days count below zero while the
// time still moves forward from midnight, so the time is taken away there.
rtl::TDateTime DataComHora(rtl::TDateTime data, rtl::TDateTime hora) {
  return data >= 0 ? data + hora : data - hora;
}

// The first empty-element tag "<tag/>" or "<tag .../>" in text, or when there is none the first
// one under a namespace prefix ("<ns2:tag/>"); empty when there is none.
std::string_view TagVazia(std::string_view text, const std::string& tag) {
  // Without a name only the '<' itself is looked for, as ever.
  const std::string_view agulha = tag.empty() ? std::string_view("<") : std::string_view(tag);
  std::string_view prefixada;
  // The '>' the last candidate found: no '>' stands between that candidate's name and it, so a
  // candidate starting before it ends there too. Kept, a text of many unclosed start tags is
  // scanned once instead of once per tag.
  size_t ultimoFim = std::string_view::npos;
  for (size_t p = text.find(agulha); p != std::string_view::npos; p = text.find(agulha, p + 1)) {
    const size_t depois = p + agulha.size();
    if (depois >= text.size()) break;
    const char c = text[depois];
    if (c != '/' && c != ' ' && c != '\t' && c != '\r' && c != '\n') continue;
    size_t inicio = tag.empty() ? p + 1 : p;
    if (!tag.empty() && p > 0 && text[p - 1] == ':') {
      size_t a = p - 1;
      while (a > 0 && CaractereDePrefixo(text[a - 1])) --a;
      if (a == p - 1) continue;
      inicio = a;
    }
    if (inicio == 0 || text[inicio - 1] != '<') continue;
    if (ultimoFim == std::string_view::npos || ultimoFim < depois)
      ultimoFim = text.find('>', depois);
    const size_t fim = ultimoFim;
    if (fim == std::string_view::npos) break;
    if (text[fim - 1] != '/') continue;
    const std::string_view vazia = text.substr(inicio - 1, fim + 1 - (inicio - 1));
    if (tag.empty() || inicio == p) return vazia;
    if (prefixada.empty()) prefixada = vazia;
  }
  return prefixada;
}

// The first start tag of `nome` in text, whatever follows its name ('>', '/' or a blank), and
// when there is none the first one under a namespace prefix; a longer name that merely begins or
// ends with `nome` is none. An element with attributes or written as one empty tag counts where
// it stands, not after a plain "<nome>" further on.
Marcacao PrimeiraAbertura(std::string_view nome, std::string_view text) {
  Marcacao prefixada;
  if (nome.empty()) return prefixada;
  for (size_t p = text.find(nome); p != std::string_view::npos; p = text.find(nome, p + 1)) {
    const size_t depois = p + nome.size();
    if (depois >= text.size()) break;
    const char c = text[depois];
    if (c != '>' && c != '/' && c != ' ' && c != '\t' && c != '\r' && c != '\n') continue;
    size_t inicio = p;
    if (p > 0 && text[p - 1] == ':') {
      size_t a = p - 1;
      while (a > 0 && CaractereDePrefixo(text[a - 1])) --a;
      if (a == p - 1) continue;
      inicio = a;
    }
    if (inicio == 0 || text[inicio - 1] != '<') continue;
    const Marcacao m{inicio, depois - (inicio - 1), text.substr(inicio, p - inicio)};
    if (inicio == p) return m;
    if (prefixada.pos == 0) prefixada = m;
  }
  return prefixada;
}

// Where the start tag found in text ends, past its '>', when it closes itself ("<tag/>",
// "<tag a=\"1\" />"); npos for a full element's start tag or one without an end.
size_t FimDeTagVazia(std::string_view text, const Marcacao& m) {
  const size_t fim = text.find('>', m.pos - 1 + m.tamanho);
  return fim != std::string_view::npos && text[fim - 1] == '/' ? fim + 1 : std::string_view::npos;
}

// rtl::Pos of the attribute name from `de` (1-based). A name given with its "=" ("Id=") is also
// found with blanks before the "=" ("Id = "); `tamanho` is then the length of the match.
size_t PosAtributo(const std::string& nome, const std::string& grupo, size_t de, size_t& tamanho) {
  tamanho = nome.size();
  if (nome.size() < 2 || nome.back() != '=') return rtl::Pos(nome, grupo, de);
  const std::string_view semIgual = std::string_view(nome).substr(0, nome.size() - 1);
  for (size_t p = rtl::Pos(semIgual, grupo, de); p != 0; p = rtl::Pos(semIgual, grupo, p + 1)) {
    size_t k = p - 1 + semIgual.size();
    while (k < grupo.size() &&
           (grupo[k] == ' ' || grupo[k] == '\t' || grupo[k] == '\r' || grupo[k] == '\n'))
      ++k;
    if (k < grupo.size() && grupo[k] == '=') {
      tamanho = k + 1 - (p - 1);
      return p;
    }
  }
  return 0;
}

}  // namespace

std::string CaracteresDoValor(std::string_view conteudo) {
  static constexpr std::string_view kAbre = "<![CDATA[";
  static constexpr std::string_view kFecha = "]]>";
  if (conteudo.find(kAbre) == std::string_view::npos) return DecodificarReferenciasXML(conteudo);
  std::string saida;
  size_t i = 0;
  while (i < conteudo.size()) {
    const size_t abre = conteudo.find(kAbre, i);
    const size_t fecha =
        abre == std::string_view::npos ? abre : conteudo.find(kFecha, abre + kAbre.size());
    if (fecha == std::string_view::npos) {
      saida += DecodificarReferenciasXML(conteudo.substr(i));
      break;
    }
    saida += DecodificarReferenciasXML(conteudo.substr(i, abre - i));
    saida += conteudo.substr(abre + kAbre.size(), fecha - abre - kAbre.size());
    i = fecha + kFecha.size();
  }
  return rtl::Trim(saida);
}

std::string LerBytesArquivoXml(const std::string& caminhoArquivo) {
  // No document or answer comes near the parser's own bound; a file past it is refused before it
  // is held whole.
  std::string bytes = rtl::ReadFileBytes(caminhoArquivo, xml::kTamanhoMaximoXml);
  if (bytes.size() > xml::kTamanhoMaximoXml)
    throw rtl::EInOutError("Arquivo maior que o limite de " +
                           std::to_string(xml::kTamanhoMaximoXml) + " bytes: " + caminhoArquivo);
  return bytes;
}

std::string LerArquivoXml(const std::string& caminhoArquivo) {
  rtl::TStringList linhas;
  linhas.SetText(rtl::TStringList::DecodeBytes(LerBytesArquivoXml(caminhoArquivo)));
  return linhas.Text();
}

bool TLeitor::CarregarArquivo(const std::string& caminhoArquivo) {
  Arquivo = LerArquivoXml(caminhoArquivo);
  return true;
}

bool TLeitor::CarregarArquivo(std::istream& stream) {
  Arquivo = rtl::ReadStreamBytes(stream);
  return true;
}

const std::string& TLeitor::Nivel(int nivel) const {
  if (nivel < 0 || nivel >= kNiveis) rtl::ThrowListIndexError(nivel);
  return niveis_[static_cast<size_t>(nivel)];
}

std::string TLeitor::rExtrai(int nivel, const std::string& tagInicio, const std::string& tagFim,
                             int item) {
  // Level 0 is the whole text, so a group can only be kept at levels 1 to 9.
  if (nivel < 1 || nivel >= kNiveis) rtl::ThrowListIndexError(nivel);
  const std::string ti = rtl::Trim(tagInicio);
  const std::string tf = rtl::Trim(tagFim).empty() ? ti : rtl::Trim(tagFim);
  const long long tamFim = static_cast<long long>(tf.size());

  // Reading a document calls this many times on the same text: skip recopying it.
  if (niveis_[0] != Arquivo) niveis_[0] = Arquivo;
  std::string_view s = niveis_[static_cast<size_t>(nivel - 1)];
  Grupo.clear();

  // Where a search finds no end tag, the cuts below count as if "</" + tf stood first.
  const auto tamanho = [tamFim](const Marcacao& m) {
    return static_cast<long long>(m.pos == 0 ? tamFim + 2 : m.tamanho);
  };
  for (int i = 1; i < item && !s.empty(); ++i) {
    const Marcacao p = PosMarcacao(tf, true, ">", s);
    // An item written as one empty tag before that end tag is an item of its own, skipped
    // alone: skipping to the end tag took the group behind it along, and every later item was
    // counted one too low.
    const std::string_view antes = p.pos != 0 ? s.substr(0, p.pos - 1) : s;
    if (const Marcacao a = PrimeiraAbertura(ti, antes); a.pos != 0) {
      if (const size_t fim = FimDeTagVazia(s, a); fim != std::string_view::npos) {
        s = s.substr(fim);
        continue;
      }
    }
    if (p.pos != 0)
      s = Trecho(s, static_cast<long long>(p.pos) + tamanho(p) + 1, kRestoLeitor);
    else
      s = Trecho(s, tamFim + 3, kRestoLeitor);
  }
  // What is left once the items before the wanted one are skipped.
  const std::string_view resto = s;

  const Marcacao p = PosFim(tf, s);
  s = Trecho(s, 1, static_cast<long long>(p.pos) + tamanho(p) + 1);

  // The first start tag, with attributes or without ("<tag>", "<tag ", "<tag/"), else "<tag:",
  // else the first under a prefix.
  // Without a name only the opening itself is looked for, as ever.
  Marcacao q = ti.empty() ? PosMarcacao(ti, false, "> :", s) : PrimeiraAbertura(ti, s);
  if (!ti.empty() && (q.pos == 0 || !q.prefixo.empty())) {
    if (const Marcacao d = PosMarcacao(ti, false, ":", s); d.pos != 0) q = d;
  }
  if (q.pos == 0) {
    // An empty group written as one tag ("<tag/>", "<tag />") is there all the same.
    const std::string vazio(TagVazia(resto, ti));
    if (vazio.empty()) return {};
    niveis_[static_cast<size_t>(nivel)] = vazio;
    Grupo = vazio;
    return vazio;
  }

  // The start tag found may close itself ("<tag />", "<tag a=\"1\"/>"): that empty group is the
  // group, whatever follows it. The cut above may have ended inside that tag, so its end is
  // looked for in the level's whole text.
  {
    const std::string& anterior = niveis_[static_cast<size_t>(nivel - 1)];
    const size_t abre = static_cast<size_t>(s.data() - anterior.data()) + q.pos - 1;
    const size_t fimDaTag = anterior.find('>', abre + q.tamanho);
    if (fimDaTag != std::string::npos && anterior[fimDaTag - 1] == '/') {
      std::string vazio = anterior.substr(abre, fimDaTag + 1 - abre);
      niveis_[static_cast<size_t>(nivel)] = vazio;
      Grupo = vazio;
      return vazio;
    }
  }

  s = Trecho(s, static_cast<long long>(q.pos), kRestoLeitor);
  const Marcacao r = PosFim(tf, s);
  std::string grupo = rtl::TrimRight(Trecho(s, 1, static_cast<long long>(r.pos) + tamanho(r)));

  niveis_[static_cast<size_t>(nivel)] = grupo;
  Grupo = grupo;
  return grupo;
}

rtl::Variant TLeitor::rCampo(TpcnTipoCampo tipo, const std::string& tag,
                             const std::string& tagParada) {
  const std::string t = rtl::UpperCase(rtl::Trim(tag));
  const std::string parada = rtl::UpperCase(rtl::Trim(tagParada));

  // Tags are matched whatever their case, searching Grupo as if upper-cased; a field under a
  // namespace prefix ("<ns2:cStat>") is read when the group holds none without.
  const Marcacao b = PosMarcacao(t, false, ">", Grupo, true);
  size_t c = b.pos;
  if (!parada.empty()) {
    c = PosMarcacao(parada, false, ">", Grupo, true).pos;
    if (c == 0) c = b.pos;
  }

  std::string conteudo;
  if (b.pos > 0 && c >= b.pos) {
    const size_t inicio = b.pos + b.tamanho + 1;
    const size_t fim = PosMaiusculas("</" + std::string(b.prefixo) + t + ">", Grupo);
    if (fim > inicio)
      conteudo = rtl::Trim(
          Trecho(Grupo, static_cast<long long>(inicio), static_cast<long long>(fim - inicio)));
  }

  // A character reference is the character, whatever the field's type: a number or a date
  // written with one, or inside a CDATA section, reads as written plainly. A raw read keeps a
  // CDATA section as it stands.
  if (tipo == tcEsp)
    conteudo = DecodificarReferenciasXML(conteudo);
  else if (tipo != tcStr)
    conteudo = CaracteresDoValor(conteudo);

  switch (tipo) {
    case tcBoolStr:
    case tcStrOrig:
    case tcNumStr:
      throw rtl::Exception("Tag <" + t + "> com conteúdo inválido. " + conteudo);
    case tcStr:
      return rtl::Variant(DecodificarEntidadesXML(conteudo));
    case tcEsp:
      return rtl::Variant(conteudo);
    default:
      break;
  }
  if (conteudo.empty()) return rtl::Variant(0);

  switch (tipo) {
    case tcInt: {
      // Only the digits count, so a sign or a decimal point is dropped ("-5" reads 5).
      long long v = 0;
      if (!rtl::TryStrToInt64(ExtrairDigitos(conteudo), v) || v > std::numeric_limits<int>::max())
        v = 0;
      return rtl::Variant(static_cast<int>(v));
    }
    case tcDat:
      return rtl::Variant::FromDateTime(
          DataDoCalendario(Numero(conteudo, 1, 4), Numero(conteudo, 6, 2), Numero(conteudo, 9, 2)));
    case tcDatHor:
      // A time written without its seconds ("10:00-03:00") would take the hour of its offset
      // for them; it is as unreadable as one without seconds nor offset.
      if (conteudo.size() >= 17 &&
          std::string_view("+-Zz").find(conteudo[16]) != std::string_view::npos)
        throw rtl::EConvertError("'" + conteudo + "' is not a valid date and time");
      return rtl::Variant(DataComHora(
          DataDoCalendario(Numero(conteudo, 1, 4), Numero(conteudo, 6, 2), Numero(conteudo, 9, 2)),
          Hora(Numero(conteudo, 12, 2), Numero(conteudo, 15, 2), Numero(conteudo, 18, 2))));
    case tcHor:
      return rtl::Variant::FromDateTime(
          Hora(Numero(conteudo, 1, 2), Numero(conteudo, 4, 2), Numero(conteudo, 7, 2)));
    case tcDatCFe:
      return rtl::Variant::FromDateTime(
          DataDoCalendario(Numero(conteudo, 1, 4), Numero(conteudo, 5, 2), Numero(conteudo, 7, 2)));
    case tcHorCFe:
      return rtl::Variant::FromDateTime(
          Hora(Numero(conteudo, 1, 2), Numero(conteudo, 3, 2), Numero(conteudo, 5, 2)));
    case tcDatVcto:
      return rtl::Variant::FromDateTime(
          DataDoCalendario(Numero(conteudo, 7, 4), Numero(conteudo, 4, 2), Numero(conteudo, 1, 2)));
    case tcDatHorCFe:
      return rtl::Variant(DataComHora(
          DataDoCalendario(Numero(conteudo, 1, 4), Numero(conteudo, 5, 2), Numero(conteudo, 7, 2)),
          Hora(Numero(conteudo, 9, 2), Numero(conteudo, 11, 2), Numero(conteudo, 13, 2))));
    case tcDe2:
    case tcDe3:
    case tcDe4:
    case tcDe6:
    case tcDe10:
      return rtl::Variant(TextoParaNumeroOuPadrao(conteudo, 0));
    default:
      return rtl::Variant(0);
  }
}

std::string TLeitor::rCampoCNPJCPF(const std::string& tagParada) {
  std::string documento = rCampo(tcStr, "CNPJ", tagParada).AsString();
  if (rtl::Trim(documento).empty()) documento = rCampo(tcStr, "CPF", tagParada).AsString();
  return documento;
}

rtl::Variant TLeitor::rAtributo(const std::string& atributo, const std::string& tag) {
  const std::string a = rtl::Trim(atributo);
  const std::string t = rtl::Trim(tag);
  const size_t posTag = t.empty() ? 0 : rtl::Pos(t, Grupo);
  size_t tamanho = a.size();
  size_t posAtributo = PosAtributo(a, Grupo, 1, tamanho);
  if (posTag > 0 && posAtributo < posTag) posAtributo = PosAtributo(a, Grupo, posTag, tamanho);
  if (posAtributo == 0) return rtl::Variant(std::string());

  const std::string resto =
      rtl::Trim(rtl::Copy(Grupo, static_cast<long long>(posAtributo + tamanho), kRestoLeitor));
  const size_t aspas = rtl::Pos("\"", resto);
  const size_t apostrofo = rtl::Pos("'", resto);
  char delimitador = '"';
  if (apostrofo > 0 && (aspas == 0 || apostrofo < aspas)) delimitador = '\'';
  const size_t abre = rtl::Pos(std::string(1, delimitador), resto);
  if (abre == 0) return rtl::Variant(std::string());

  const std::string depois =
      rtl::Trim(rtl::Copy(resto, static_cast<long long>(abre) + 1, kRestoLeitor));
  const size_t fecha = rtl::Pos(std::string(1, delimitador), depois);
  if (fecha <= 1) return rtl::Variant(std::string());
  return rtl::Variant(
      DecodificarEntidadesXML(rtl::Copy(depois, 1, static_cast<long long>(fecha) - 1)));
}

size_t TLeitor::PosLast(const std::string& subStr, const std::string& s) {
  return static_cast<size_t>(UltimaPosicao(subStr, s));
}

}  // namespace fiscal
