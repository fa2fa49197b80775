/*
 * Builds a fiscal document as XML text and, when a TXT layout is loaded, fills a parallel text
 * from that layout's lines. Groups go through EscreverGrupo, which also keeps the indentation
 * level and the tag path quoted in alerts; fields go through EscreverCampo, which formats, checks
 * and writes one value. A rejected value is recorded in ListaDeAlertas and does not stop the
 * writing. On the TXT side the order matters: gtNivel copies a group's layout lines, gtCampo fills
 * them, and gtAjustarRegistros cleans the result once everything has been written.
 */
#include "fiscal/Gerador.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>

#include "fiscal/FieldText.h"
#include "fiscal/StateCodes.h"
#include "fiscal/TextUtil.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/Text.h"
#include "platform/rtl/TextView.h"

namespace fiscal {
namespace {

const char kNenhumValor[] = "Nenhum valor informado";
const char kConteudoInvalidoGerador[] = "Conteúdo inválido";
// Used as a count larger than any line, so that rtl::Copy takes everything up to the end.
constexpr long long kResto = std::numeric_limits<int>::max();

bool ComecaCom(std::string_view s, std::string_view prefixo) {
  return s.starts_with(prefixo);
}

// Trims in place. The view points into the string itself, so the offset is taken before anything
// changes, and the tail is cut before the head so that the offset still holds.
void Aparar(std::string& texto) {
  const std::string_view aparado = rtl::TrimView(texto);
  if (aparado.size() == texto.size()) return;
  const size_t inicio = static_cast<size_t>(aparado.data() - texto.data());
  texto.resize(inicio + aparado.size());
  texto.erase(0, inicio);
}

// Position of the first "<nome>" in the path, npos when absent.
size_t PosicaoDoGrupo(std::string_view caminho, std::string_view nome) {
  // The search starts at 1 because the character before the match is read. Both neighbours must be
  // angle brackets: looking for "prod" skips "<produto>" and finds "<prod>".
  for (size_t p = caminho.find(nome, 1); p != std::string_view::npos;
       p = caminho.find(nome, p + 1)) {
    const size_t fim = p + nome.size();
    if (caminho[p - 1] == '<' && fim < caminho.size() && caminho[fim] == '>') return p - 1;
  }
  return std::string_view::npos;
}

// Counts characters, not bytes, so an accented letter uses one position of a field's limits.
long long Tamanho(std::string_view texto) {
  return static_cast<long long>(rtl::Utf8Length(texto));
}

// Fills with zeros on the left up to min characters; a longer text is kept whole. Returns the
// length of the result.
long long Preencher(std::string& texto, int min) {
  // With min 3, "7" becomes "007" and 3 is returned; "1234" is left as it is and 4 is returned.
  const long long tamanho = Tamanho(texto);
  if (tamanho >= min) return tamanho;
  texto.insert(0, static_cast<size_t>(min - tamanho), '0');
  return min;
}

// What rtl::Format("%.<largura>d") writes: the digits zero-filled to the width, after the sign.
void AcrescentarComZeros(std::string& texto, int valor, int largura) {
  const long long n = valor;
  // The sign is dropped by unsigned subtraction, which is defined for every value, whereas
  // negating the lowest signed value would overflow.
  const unsigned long long magnitude =
      n < 0 ? 0ULL - static_cast<unsigned long long>(n) : static_cast<unsigned long long>(n);
  char digitos[24];
  const auto fim = std::to_chars(digitos, digitos + sizeof digitos, magnitude).ptr;
  const auto tamanho = static_cast<int>(fim - digitos);
  if (n < 0) texto += '-';
  if (tamanho < largura) texto.append(static_cast<size_t>(largura - tamanho), '0');
  texto.append(digitos, fim);
}

// The fifth of March 2024 gives "2024-03-05" with separators and "20240305" without.
std::string TextoData(rtl::TDateTime valor, bool separadores) {
  const rtl::DateParts d = rtl::DecodeDate(valor);
  std::string texto;
  AcrescentarComZeros(texto, d.year, 4);
  if (separadores) texto += '-';
  AcrescentarComZeros(texto, d.month, 2);
  if (separadores) texto += '-';
  AcrescentarComZeros(texto, d.day, 2);
  return texto;
}

std::string TextoHora(rtl::TDateTime valor, bool separadores) {
  const rtl::TimeParts t = rtl::DecodeTime(valor);
  std::string texto;
  AcrescentarComZeros(texto, t.hour, 2);
  if (separadores) texto += ':';
  AcrescentarComZeros(texto, t.min, 2);
  if (separadores) texto += ':';
  AcrescentarComZeros(texto, t.sec, 2);
  return texto;
}

// 30/12/1899 is day zero of TDateTime, so an unset date falls here. Only the date part is
// compared: a value holding just a time of day counts as no date too.
bool DataZero(rtl::TDateTime valor) {
  const rtl::DateParts d = rtl::DecodeDate(valor);
  return d.year == 1899 && d.month == 12 && d.day == 30;
}

// The largest result, 10, is also the last index of the table in Mascara; a type with more
// decimals needs that table enlarged as well.
int CasasDecimais(TpcnTipoCampo tipo) {
  switch (tipo) {
    case tcDe2:
      return 2;
    case tcDe3:
      return 3;
    case tcDe4:
      return 4;
    case tcDe6:
      return 6;
    case tcDe10:
      return 10;
    default:
      return 0;
  }
}

// The identifier of a group trimmed and upper-cased (ASCII letters) in place, reusing the
// room of the previous one.
void DefinirNivel(std::string& nivel, std::string_view id) {
  const std::string_view aparado = rtl::TrimView(id);
  nivel.resize(aparado.size());
  for (size_t i = 0; i < aparado.size(); ++i) {
    const char c = aparado[i];
    nivel[i] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
  }
}

// The mask of each count of decimals, built once.
const std::string& Mascara(int casas) {
  // The index is not checked, so casas must stay within 0 to 10.
  static const auto kMascaras = [] {
    std::array<std::string, 11> m;
    for (size_t i = 0; i < m.size(); ++i) m[i] = MascaraDecimais(static_cast<int>(i), false);
    return m;
  }();
  return kMascaras[static_cast<size_t>(casas)];
}

}  // namespace

// A level at or below zero adds nothing; the test also keeps a negative count from being converted
// to a huge size.
void TGerador::AcrescentarIdentacao() {
  const int n = opcoes_.TamanhoIdentacao * opcoes_.nivelIdentacao_;
  if (n > 0) ArquivoFormatoXML.append(static_cast<size_t>(n), ' ');
}

void TGerador::wAlerta(const std::string& id, const std::string& tag, const std::string& descricao,
                       const std::string& alerta) {
  Alerta(id, tag, descricao, alerta);
}

void TGerador::Alerta(std::string_view id, std::string_view tag, std::string_view descricao,
                      std::string_view alerta) {
  // A blank message records nothing, whatever the other arguments are.
  if (rtl::TrimView(alerta).empty()) return;
  // The placeholders are replaced one after another on the same line, so text inserted by an
  // earlier step is still searched by the later ones. The path is the one open at this moment,
  // which is why groups must be opened and closed in order for alerts to point to the right place.
  std::string linha = opcoes_.FormatoAlerta;
  linha = rtl::StringReplace(linha, "%TAGNIVEL%", caminhoDeTags_);
  linha = rtl::StringReplace(linha, "%TAG%", tag);
  linha = rtl::StringReplace(linha, "%ID%", id);
  linha = rtl::StringReplace(linha, "%MSG%", alerta);
  linha = rtl::StringReplace(linha, "%DESCRICAO%", rtl::TrimView(descricao));
  ListaDeAlertas.Add(linha);
}

void TGerador::wGrupo(const std::string& tag, const std::string& id, bool identar) {
  EscreverGrupo(tag, id, identar);
}

// Opens a group, or closes it when the tag starts with a slash. The tag may carry attributes,
// which are written as given. An opening and its closing must receive the same identar, or the
// level drifts for the rest of the document.
void TGerador::EscreverGrupo(std::string_view tag, std::string_view id, bool identar) {
  // The level is set even without a layout; going straight to DefinirNivel then spares a string
  // copy. With a layout, gtNivel must run before gtCampo below, which fills only lines of the
  // current level.
  if (LayoutArquivoTXT.Count() == 0)
    DefinirNivel(IDNivel, id);
  else
    gtNivel(std::string(id));

  // A group carrying an attribute hands it to the TXT side, which only a layout turns on.
  if (LayoutArquivoTXT.Count() != 0 && (rtl::Pos("=\"", tag) != 0 || rtl::Pos("= \"", tag) != 0)) {
    // Positions count from 1 and 0 means absent. For infNFe versao="4.00" the blank is at 7, the
    // equals sign at 14 and the quotes at 15 and 20, giving the name "versao" (6 characters from
    // 8) and the content "4.00" (4 from 16). Only the first attribute is taken.
    const size_t igual = rtl::Pos("=", tag);
    const size_t branco = rtl::Pos(" ", tag);
    const size_t aspas1 = rtl::Pos("\"", tag);
    const size_t aspas2 = rtl::Pos("\"", tag, aspas1 + 1);
    const std::string nome = branco != 0 && igual > branco
                                 ? rtl::Copy(tag, static_cast<long long>(branco) + 1,
                                             static_cast<long long>(igual - branco) - 1)
                                 : std::string();
    const std::string conteudo = aspas2 > aspas1
                                     ? rtl::Copy(tag, static_cast<long long>(aspas1) + 1,
                                                 static_cast<long long>(aspas2 - aspas1) - 1)
                                     : std::string();
    gtCampo(nome, conteudo);
  }

  const bool fechamento = ComecaCom(tag, "/");
  // The tag is tested with its slash, so an opening and its closing are separate entries in the
  // list.
  if (!NaLista(tag, TagsForaDoCaminho, foraDoCaminho_)) {
    if (!fechamento) {
      caminhoDeTags_ += '<';
      caminhoDeTags_ += tag;
      caminhoDeTags_ += '>';
    } else {
      const std::string_view nome = tag.substr(1);
      // An item group is opened with an attribute, so its path entry is not the bare name that
      // PosicaoDoGrupo needs. The path is cut at the first "<det" instead: from <infNFe><det
      // nItem="1"><prod> only <infNFe> remains. Without such an entry the whole path is cleared.
      if (ComecaCom(nome, "det")) {
        const size_t p = caminhoDeTags_.find("<det");
        caminhoDeTags_.resize(p != std::string::npos ? p : 0);
      } else {
        // The first occurrence of the group goes, wherever it is.
        const size_t p = PosicaoDoGrupo(caminhoDeTags_, nome);
        // The 2 covers the angle brackets. A closing whose group is not in the path leaves it
        // untouched.
        if (p != std::string::npos) caminhoDeTags_.erase(p, nome.size() + 2);
      }
    }
  }

  // The level drops before a closing tag is written and rises only after an opening one, so both
  // stand in the same column and the content one step further in.
  if (identar && fechamento) --opcoes_.nivelIdentacao_;
  // This step back applies whatever identar says, and adds to the one above.
  if (NaLista(tag, TagsQueRecuam, queRecuam_)) --opcoes_.nivelIdentacao_;

  if (opcoes_.IdentarXML) AcrescentarIdentacao();
  ArquivoFormatoXML += '<';
  ArquivoFormatoXML += tag;
  ArquivoFormatoXML += '>';
  if (opcoes_.IdentarXML) ArquivoFormatoXML += "\r\n";

  if (identar && !fechamento) ++opcoes_.nivelIdentacao_;
}

// Tells whether the tag begins with one of the entries of a bar-separated list. It is a prefix
// test, so an entry "det" accepts a det tag with attributes, but also "detPag". The parsed list is
// kept in iniciais, which must therefore belong to one list only, or the two would keep evicting
// each other.
bool TGerador::NaLista(std::string_view tag, const std::string& lista, TIniciaisDaLista& iniciais) {
  // A list shorter than "|a|" holds no entry.
  if (lista.size() < 3 || tag.empty()) return false;
  // The text is compared on every call, so a list changed between two groups is read again.
  if (!iniciais.lida || iniciais.lista != lista) LerLista(lista, iniciais);
  // Most comparisons are avoided here: a tag whose first byte starts no entry is refused at once.
  if (!iniciais.iniciais[static_cast<unsigned char>(tag[0])]) return false;
  const std::string_view texto = iniciais.lista;
  // The positions refer to the copy kept in iniciais, not to the caller's string.
  for (const auto& [inicio, tamanho] : iniciais.entradas)
    if (texto[inicio] == tag[0] && tag.starts_with(texto.substr(inicio, tamanho))) return true;
  return false;
}

void TGerador::LerLista(const std::string& lista, TIniciaisDaLista& iniciais) {
  // The entries as TagNaLista reads them: after the opening bar, each closed by a bar.
  iniciais.lista = lista;
  iniciais.iniciais.reset();
  iniciais.entradas.clear();
  // The first character is skipped unread. "|det|/det|" gives the pairs (1, 3) and (5, 4); text
  // after the last bar is not an entry.
  for (size_t i = 1; i < lista.size();) {
    const size_t barra = lista.find('|', i);
    if (barra == std::string::npos) break;
    // Two bars in a row hold nothing; storing that entry would mark the bar itself as an initial.
    if (barra > i) {
      iniciais.iniciais.set(static_cast<unsigned char>(lista[i]));
      iniciais.entradas.emplace_back(i, barra - i);
    }
    i = barra + 1;
  }
  iniciais.lida = true;
}

void TGerador::wCampo(TpcnTipoCampo tipo, const std::string& idCampo, const std::string& tagCampo,
                      int min, int max, int ocorrencias, const rtl::Variant& valor,
                      const std::string& descricao, bool parseTextoXML,
                      const std::string& atributoCampo) {
  EscreverCampo(tipo, rtl::TrimView(idCampo), rtl::TrimView(tagCampo), min, max, ocorrencias,
                &valor, {}, descricao, parseTextoXML, rtl::TrimView(atributoCampo));
}

// Takes plain text and passes a null Variant; EscreverCampo converts it only when the type needs a
// number, a date or a boolean.
void TGerador::wCampoTexto(TpcnTipoCampo tipo, std::string_view id, std::string_view tag, int min,
                           int max, int ocorrencias, std::string_view valor,
                           std::string_view descricao) {
  EscreverCampo(tipo, rtl::TrimView(id), rtl::TrimView(tag), min, max, ocorrencias, nullptr, valor,
                descricao, true, {});
}

void TGerador::wCampoValor(TpcnTipoCampo tipo, std::string_view id, std::string_view tag, int min,
                           int max, int ocorrencias, const rtl::Variant& valor,
                           std::string_view descricao) {
  EscreverCampo(tipo, rtl::TrimView(id), rtl::TrimView(tag), min, max, ocorrencias, &valor, {},
                descricao, true, {});
}

// Common path of all fields: format by type, clean, check presence and size, then write TXT and
// XML. An ocorrencias of 1 makes the field mandatory, so it is written even when empty; with other
// values an empty field is left out of the XML. Exactly one of valorCampo and valorTexto carries
// the value.
void TGerador::EscreverCampo(TpcnTipoCampo tipo, std::string_view id, std::string_view tag, int min,
                             int max, int ocorrencias, const rtl::Variant* valorCampo,
                             std::string_view valorTexto, std::string_view descricao,
                             bool parseTextoXML, std::string_view atributo) {
  // A text value becomes a Variant only for the types that convert it.
  const bool tipoTexto = tipo == tcStr || tipo == tcStrOrig || tipo == tcNumStr || tipo == tcEsp;
  std::optional<rtl::Variant> convertido;
  // From here on valorCampo is set for every type that is not text, so the branches below may
  // dereference it. The optional owns the converted value until the method ends.
  if (!valorCampo && !tipoTexto) valorCampo = &convertido.emplace(std::string(valorTexto));
  const auto comoTexto = [&] {
    return valorCampo ? valorCampo->AsString() : std::string(valorTexto);
  };

  std::string texto;
  bool vazio = false;
  long long tamanho = -1;  // known once a fill has measured the text
  switch (tipo) {
    case tcStr:
      texto = comoTexto();
      Aparar(texto);
      vazio = texto.empty();
      break;
    case tcStrOrig:
      texto = comoTexto();
      // Not trimmed, so a text of blanks still counts as a value at this point.
      vazio = texto.empty();
      break;
    case tcNumStr:
      texto = comoTexto();
      Aparar(texto);
      vazio = texto.empty();
      // Only a present value is filled; zeros added to an empty text would make it look informed.
      if (!vazio) tamanho = Preencher(texto, min);
      break;
    case tcInt: {
      long long inteiro = 0;
      try {
        inteiro = valorCampo->AsInt64();
        texto = rtl::IntToStr(inteiro);
      } catch (const rtl::Exception&) {
        // A value that does not convert is treated as zero: dropped when optional, written as
        // zeros when mandatory.
        texto = "0";
      }
      // Zero means absent only with ocorrencias 0. A mandatory zero is a real value and, with min
      // 3, goes out as "000".
      vazio = inteiro == 0 && ocorrencias == 0;
      tamanho = Preencher(texto, min);
      break;
    }
    case tcDat:
    case tcDatCFe:
    case tcDatVcto: {
      const rtl::TDateTime data = valorCampo->AsDateTime();
      vazio = DataZero(data);
      // Due dates are written day first with slashes, as in 05/03/2024; the other two start with
      // the year, and only tcDat has hyphens.
      if (tipo == tcDatVcto) {
        const rtl::DateParts d = rtl::DecodeDate(data);
        AcrescentarComZeros(texto, d.day, 2);
        texto += '/';
        AcrescentarComZeros(texto, d.month, 2);
        texto += '/';
        AcrescentarComZeros(texto, d.year, 4);
      } else {
        texto = TextoData(data, tipo == tcDat);
      }
      break;
    }
    case tcDatHor:
    case tcDatHorCFe: {
      const rtl::TDateTime dataHora = valorCampo->AsDateTime();
      vazio = DataZero(dataHora);
      texto = tipo == tcDatHor ? DataHoraParaISO(dataHora)
                               : TextoData(dataHora, false) + TextoHora(dataHora, false);
      break;
    }
    case tcHor:
    case tcHorCFe: {
      const rtl::TDateTime hora = valorCampo->AsDateTime();
      const rtl::TimeParts t = rtl::DecodeTime(hora);
      // Midnight stands for no time, so an optional hour of 00:00:00 is not written.
      vazio = t.hour == 0 && t.min == 0 && t.sec == 0;
      texto = TextoHora(hora, tipo == tcHor);
      break;
    }
    case tcEsp:
      texto = comoTexto();
      Aparar(texto);
      vazio = texto.empty();
      // An absent optional value is not invalid content.
      if (!TextoEhNumerico(texto) && !(vazio && ocorrencias != 1))
        Alerta(id, tag, descricao, kConteudoInvalidoGerador);
      break;
    case tcBoolStr:
      // The empty flag stays false, so "false" is written even for an optional field.
      texto = valorCampo->AsBoolean() ? "true" : "false";
      break;
    case tcDe2:
    case tcDe3:
    case tcDe4:
    case tcDe6:
    case tcDe10: {
      const int casas = CasasDecimais(tipo);
      // The limits count digits only; one position is added for the separator. When decimals may
      // be suppressed, the limits stay as given.
      if (!opcoes_.SuprimirDecimais) {
        ++min;
        ++max;
      }
      double numero = 0;
      try {
        numero = valorCampo->AsDouble();
      } catch (const rtl::Exception&) {
        numero = 0;
      }
      if (!std::isfinite(numero)) {
        // No amount at all (a failed calculation): written as "0.00" it would pass every check
        // and go out as a value of zero. It is written as the number formatting spells it, which
        // no layout takes for an amount, and recorded.
        texto = NumeroParaTexto(numero, opcoes_.DecimalChar);
        Alerta(id, tag, descricao, kConteudoInvalidoGerador);
        // The empty flag stays false and the length is unknown, so the text is measured and
        // written below like any other.
        break;
      }
      texto = NumeroParaTexto(numero, opcoes_.DecimalChar, Mascara(casas));
      // What counts is the value written: an optional amount that rounds to zero at the field's
      // decimals (the remainder of a sum, 0.1 + 0.2 - 0.3) is no amount, and a "0.00" written
      // for it is one the layout refuses where it takes only amounts above zero.
      vazio = ocorrencias == 0 &&
              (numero == 0 || texto.find_first_not_of(std::string("0") + opcoes_.DecimalChar) ==
                                  std::string::npos);
      // Digits beyond the decimals, counted from the separator (or, in a text without one,
      // from the start).
      const size_t separador = texto.find(opcoes_.DecimalChar);
      // With two decimals and "12.345" the separator is at 2, the excess starts at 5 and is "5",
      // which raises the alert. Taking at most 10 digits keeps the conversion within 64 bits, and
      // excess zeros are accepted.
      const size_t alem =
          (separador == std::string::npos ? 0 : separador + 1) + static_cast<size_t>(casas);
      const std::string_view excesso =
          alem < texto.size() ? std::string_view(texto).substr(alem, 10) : std::string_view();
      if (rtl::StrToInt64Def(excesso, 0) > 0)
        Alerta(id, tag, descricao,
               "Numero máximo de casas decimais permitidas " + rtl::IntToStr(casas));
      // Done after the checks above, which need the text with its decimals, and before the fill,
      // so that zeros complete the final form.
      if (opcoes_.SuprimirDecimais && numero == std::trunc(numero))
        texto = NumeroParaTexto(numero, opcoes_.DecimalChar, Mascara(0));
      tamanho = Preencher(texto, min);
      break;
    }
  }

  // The cleaned text, when the field is cleaned. A text the cleanup leaves with nothing (a lone
  // dash or ordinal sign turned into a blank, a control character) is no value: written, it
  // would be an empty element, which the layout refuses for every text.
  std::string limpo;
  // Every type is cleaned, not just text. An empty value skips this step, as its text will not be
  // written.
  const bool limpar = parseTextoXML && !vazio;
  if (limpar) {
    AcrescentarTextoParaXML(limpo, texto, opcoes_.RetirarAcentos, opcoes_.RetirarEspacos, true, ";",
                            opcoes_.LimitarAPaginaDeCodigo);
    vazio = limpo.empty();
  }

  // Presence and size, on the formatted text before its cleanup.
  if (tamanho < 0) tamanho = Tamanho(texto);
  std::string alerta;
  // A mandatory field without a value is reported only if min is above zero, so callers pass min 0
  // to get an empty element silently. Lengths of 0 and 1 are never reported as too short.
  if (ocorrencias == 1 && vazio && min > 0)
    alerta = kNenhumValor;
  else if (tamanho < min && tamanho > 1)
    alerta = "Tamanho menor que o mínimo permitido";
  // Being too long replaces whichever message was chosen before.
  if (tamanho > max) alerta = "Tamanho maior que o máximo permitido";
  if (!alerta.empty()) {
    // The value shown is the one received, not the formatted one, so it can be traced to its
    // source.
    if (alerta != kNenhumValor && !vazio) alerta += " [" + comoTexto() + "]";
    Alerta(id, tag, descricao, alerta);
  }

  // In validation mode the alerts are the whole result: neither text grows with fields.
  if (opcoes_.SomenteValidar) return;
  // An absent field is sent too, with empty content. This uses up its placeholder, so the next
  // repetition of the group cannot fill it by mistake. The TXT receives the text before the XML
  // cleanup.
  if (LayoutArquivoTXT.Count() != 0) gtCampo(std::string(tag), vazio ? std::string() : texto);

  std::string& xml = ArquivoFormatoXML;
  // The tag is left without its closing bracket, so that the caller can finish it as "/>" or as
  // ">".
  const auto abrir = [&] {
    if (opcoes_.IdentarXML) AcrescentarIdentacao();
    xml += '<';
    xml += tag;
    if (!atributo.empty()) {
      xml += ' ';
      xml += atributo;
    }
  };
  const auto fechar = [&] {
    xml += "</";
    xml += tag;
    xml += '>';
  };
  if (ocorrencias == 1 && vazio) {
    abrir();
    if (opcoes_.TagVaziaNoFormatoResumido) {
      xml += "/>";
    } else {
      xml += '>';
      fechar();
    }
  } else if (ocorrencias == 1 || !vazio) {
    abrir();
    xml += '>';
    // With parseTextoXML false the text goes in as it is, and the caller answers for its being
    // valid XML content.
    xml += limpar ? limpo : texto;
    fechar();
  } else {
    // Leaving here also skips the line break, which would otherwise leave a blank line in the
    // indented XML.
    return;
  }
  if (opcoes_.IdentarXML) xml += "\r\n";
}

void TGerador::wCampoCNPJCPF(const std::string& id1, const std::string& id2,
                             const std::string& cnpjcpf, bool obrigatorio, bool preencheZeros) {
  // Blanks around are no digits, so there is nothing to trim first.
  std::string digitos = ExtrairDigitos(cnpjcpf);
  long long n = static_cast<long long>(digitos.size());
  const int ocorrencias = obrigatorio ? 1 : 0;

  // The number of digits chooses the tag: 1 to 11 is a CPF, anything else, including none, a CNPJ.
  // With preencheZeros, 10 digits gain one zero and pass as a full CPF.
  if (n > 0 && n <= 11) {
    if (preencheZeros && n != 11) {
      digitos = CompletarAEsquerda(digitos, 11, '0');
      n = 11;
    }
    EscreverCampo(tcStr, rtl::TrimView(id2), "CPF", 0, 11, ocorrencias, nullptr, digitos, "", true,
                  "");
    if (!CPFEhValido(digitos)) Alerta(id2, "CPF", "CPF", kConteudoInvalidoGerador);
  } else {
    // With no digits, zeros are filled in only if the document is mandatory; an optional one stays
    // empty and is left out.
    if (preencheZeros && (obrigatorio || n > 0) && n != 14) {
      digitos = CompletarAEsquerda(digitos, 14, '0');
      n = 14;
    }
    EscreverCampo(tcStr, rtl::TrimView(id1), "CNPJ", 0, 14, ocorrencias, nullptr, digitos, "", true,
                  "");
    if (n > 0 && !CNPJEhValido(digitos)) Alerta(id1, "CNPJ", "CNPJ", kConteudoInvalidoGerador);
  }

  // Judges the length after any fill, so 9 digits without preencheZeros are reported here, apart
  // from the check of the document itself.
  if (n != 0 && n != 11 && n != 14)
    Alerta(id1 + "-" + id2, "CNPJ-CPF", "CNPJ/CPF", kConteudoInvalidoGerador);
}

// Shared by wCampoCNPJ and wCampoCPF, which supply the tag, the exact length and the check
// function.
void TGerador::CampoDocumentoDaParte(std::string_view id, std::string_view documento, int cPais,
                                     bool obrigatorio, std::string_view tag, int tamanho,
                                     std::string_view descricao, bool (*valido)(std::string_view)) {
  // For any other country code the document is ignored and an empty element is written; with min
  // and max at 0 this raises no alert.
  if (cPais != 1058) {
    EscreverCampo(tcStr, rtl::TrimView(id), tag, 0, 0, 1, nullptr, {}, "", true, "");
    return;
  }
  const std::string digitos = ExtrairDigitos(documento);
  // The same number serves as min and max, so the size check asks for the exact length.
  EscreverCampo(tcEsp, rtl::TrimView(id), tag, tamanho, tamanho, obrigatorio ? 1 : 0, nullptr,
                digitos, descricao, true, "");
  // An absent optional document is not checked.
  if ((obrigatorio || !digitos.empty()) && !valido(digitos))
    Alerta(id, tag, descricao, kConteudoInvalidoGerador);
}

void TGerador::wCampoCNPJ(const std::string& id, const std::string& cnpj, int cPais,
                          bool obrigatorio) {
  CampoDocumentoDaParte(id, cnpj, cPais, obrigatorio, "CNPJ", 14, "CNPJ(MF)", CNPJEhValido);
}

void TGerador::wCampoCPF(const std::string& id, const std::string& cpf, int cPais,
                         bool obrigatorio) {
  CampoDocumentoDaParte(id, cpf, cPais, obrigatorio, "CPF", 11, "CPF", CPFEhValido);
}

// Appended as given: no indentation, line break, cleanup or check, and the tag path and level do
// not change.
void TGerador::wTexto(const std::string& texto) {
  ArquivoFormatoXML += texto;
}

// Anything but fgTXT saves the XML. For the TXT, gtAjustarRegistros must run first, or the file
// would still hold group markers and unfilled placeholders.
bool TGerador::SalvarArquivo(const std::string& caminhoArquivo, TpcnFormatoGravacao formato) const {
  rtl::TStringList linhas;
  linhas.SetText(formato == fgTXT ? ArquivoFormatoTXT : ArquivoFormatoXML);
  // UTF-8, as the XML declaration of every written document says.
  linhas.SaveToFile(caminhoArquivo, rtl::TextEncoding::Utf8);
  return true;
}

// TXT side. A layout line holds group markers "<ID>" and field placeholders "|TAG¨".

void TGerador::gtNivel(const std::string& id) {
  DefinirNivel(IDNivel, id);
  if (LayoutArquivoTXT.Count() == 0) return;
  // The marker is upper case like IDNivel, so layout lines are compared in upper case but copied
  // as they are. Each call adds a fresh copy of the group's lines, which is how a repeated group
  // gets its own records.
  const std::string marca = "<" + IDNivel + ">";
  for (const std::string& linha : LayoutArquivoTXT.Items())
    if (rtl::Pos(marca, rtl::UpperCase(linha)) != 0) ArquivoFormatoTXT += linha + "\r";
}

// Replaces the field's placeholder in every line of the current group that still has it. In
// <B01>|cUF¨ the content "35" gives <B01>|35. Earlier repetitions are left alone because their
// placeholder is already gone.
void TGerador::gtCampo(const std::string& tag, const std::string& conteudo) {
  if (LayoutArquivoTXT.Count() == 0) return;
  const std::string marca = "<" + IDNivel + ">";
  const std::string lugar = "|" + rtl::UpperCase(rtl::Trim(tag)) + "¨";
  rtl::TStringList linhas;
  linhas.SetText(ArquivoFormatoTXT);
  std::string saida;
  for (const std::string& linha : linhas.Items()) {
    const std::string maiusculas = rtl::UpperCase(linha);
    if (rtl::Pos(marca, maiusculas) != 0 && rtl::Pos(lugar, maiusculas) != 0)
      saida += rtl::StringReplace(linha, lugar, "|" + conteudo, true, true) + "\r";
    else
      saida += linha + "\r";
  }
  ArquivoFormatoTXT = saida;
}

// Last step of the TXT side. It removes the group markers, and without them gtCampo no longer
// recognises the lines, so no field may follow.
void TGerador::gtAjustarRegistros(const std::string& id) {
  if (LayoutArquivoTXT.Count() == 0) return;
  rtl::TStringList linhas;
  linhas.SetText(ArquivoFormatoTXT);
  std::string saida;
  for (std::string linha : linhas.Items()) {
    // Lines whose fields were never filled are dropped.
    bool semDados = false;
    // A line identical to its layout model had no field filled. A model without placeholders is
    // kept, since it is complete as it stands.
    for (const std::string& modelo : LayoutArquivoTXT.Items())
      if (linha == modelo && rtl::Pos("¨", modelo) != 0) semDados = true;
    if (semDados) continue;
    linha = rtl::StringReplace(linha, "^ID^", id);
    // Placeholders left over become a bare bar.
    for (size_t barra = rtl::Pos("|", linha); barra != 0; barra = rtl::Pos("|", linha, barra + 1)) {
      // The mark closes this bar's field only if it comes before the next bar; otherwise the bar
      // belongs to a field already filled. Positions count from 1 while erase counts from 0, so
      // erasing at barra starts just after the bar: "|TAG¨" becomes "|".
      const size_t fim = rtl::Pos("¨", linha, barra + 1);
      const size_t proximaBarra = rtl::Pos("|", linha, barra + 1);
      if (fim != 0 && (proximaBarra == 0 || fim < proximaBarra))
        linha.erase(barra, fim + std::string("¨").size() - 1 - barra);
    }
    // Everything up to the first closing bracket is the group marker. Without one the position is
    // 0 and the whole line is kept.
    const size_t maior = rtl::Pos(">", linha);
    linha = rtl::Trim(rtl::Copy(linha, static_cast<long long>(maior) + 1, kResto));
    saida += linha + "\r\n";
  }
  ArquivoFormatoTXT = saida;
}

void TGerador::wCampoNFSe(TpcnTipoCampo tipo, const std::string& id, const std::string& tag,
                          int min, int max, int ocorrencias, const rtl::Variant& valor,
                          const std::string& descricao, bool parseTextoXML,
                          const std::string& atributo) {
  // The prefix becomes part of the name, so alerts and layout placeholders carry it too.
  wCampo(tipo, id, Prefixo + tag, min, max, ocorrencias, valor, descricao, parseTextoXML, atributo);
}

void TGerador::wGrupoNFSe(const std::string& tag, const std::string& id, bool identar) {
  // The prefix goes after the slash, or the tag would no longer be seen as a closing: with "ns:",
  // "/Rps" becomes "/ns:Rps". The lists and the path in EscreverGrupo are matched against the
  // prefixed name.
  if (ComecaCom(tag, "/"))
    wGrupo("/" + Prefixo + tag.substr(1), id, identar);
  else
    wGrupo(Prefixo + tag, id, identar);
}

}  // namespace fiscal
