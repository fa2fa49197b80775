#include "fiscal/Gerador.h"

#include <cmath>
#include <limits>

#include "fiscal/FieldText.h"
#include "fiscal/StateCodes.h"
#include "fiscal/TextUtil.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Text.h"

namespace fiscal {
namespace {

const char kNenhumValor[] = "Nenhum valor informado";
const char kConteudoInvalido[] = "Conteúdo inválido";
constexpr long long kResto = std::numeric_limits<int>::max();

bool ComecaCom(const std::string& s, const std::string& prefixo) {
  return s.compare(0, prefixo.size(), prefixo) == 0;
}

long long Tamanho(const std::string& texto) {
  return static_cast<long long>(rtl::Utf8Length(texto));
}

// Fills with zeros on the left up to min characters; a longer text is kept whole.
std::string Preencher(const std::string& texto, int min) {
  return Tamanho(texto) < min ? CompletarAEsquerda(texto, min, '0') : texto;
}

std::string DoisDigitos(int v) {
  return rtl::Format("%.2d", {v});
}

std::string TextoData(rtl::TDateTime valor, bool separadores) {
  const rtl::DateParts d = rtl::DecodeDate(valor);
  const std::string sep = separadores ? "-" : "";
  return rtl::Format("%.4d", {d.year}) + sep + DoisDigitos(d.month) + sep + DoisDigitos(d.day);
}

std::string TextoHora(rtl::TDateTime valor, bool separadores) {
  const rtl::TimeParts t = rtl::DecodeTime(valor);
  const std::string sep = separadores ? ":" : "";
  return DoisDigitos(t.hour) + sep + DoisDigitos(t.min) + sep + DoisDigitos(t.sec);
}

bool DataZero(rtl::TDateTime valor) {
  const rtl::DateParts d = rtl::DecodeDate(valor);
  return d.year == 1899 && d.month == 12 && d.day == 30;
}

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

}  // namespace

std::string TGerador::Identacao() const {
  const int n = opcoes_.TamanhoIdentacao * opcoes_.nivelIdentacao_;
  return n > 0 ? std::string(static_cast<size_t>(n), ' ') : std::string();
}

void TGerador::wAlerta(const std::string& id, const std::string& tag, const std::string& descricao,
                       const std::string& alerta) {
  if (rtl::Trim(alerta).empty()) return;
  std::string linha = opcoes_.FormatoAlerta;
  linha = rtl::StringReplace(linha, "%TAGNIVEL%", caminhoDeTags_);
  linha = rtl::StringReplace(linha, "%TAG%", tag);
  linha = rtl::StringReplace(linha, "%ID%", id);
  linha = rtl::StringReplace(linha, "%MSG%", alerta);
  linha = rtl::StringReplace(linha, "%DESCRICAO%", rtl::Trim(descricao));
  ListaDeAlertas.Add(linha);
}

void TGerador::wGrupo(const std::string& tag, const std::string& id, bool identar) {
  gtNivel(id);

  // A group carrying an attribute hands it to the TXT side.
  const size_t igual = rtl::Pos("=", tag);
  if (rtl::Pos("=\"", tag) != 0 || rtl::Pos("= \"", tag) != 0) {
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
  if (!TagNaLista(tag, TagsForaDoCaminho)) {
    if (!fechamento) {
      caminhoDeTags_ += "<" + tag + ">";
    } else {
      const std::string nome = tag.substr(1);
      if (ComecaCom(nome, "det")) {
        const size_t p = rtl::Pos("<det", caminhoDeTags_);
        caminhoDeTags_ = p != 0 ? caminhoDeTags_.substr(0, p - 1) : std::string();
      } else {
        caminhoDeTags_ = rtl::StringReplace(caminhoDeTags_, "<" + nome + ">", "", false);
      }
    }
  }

  if (identar && fechamento) --opcoes_.nivelIdentacao_;
  if (TagNaLista(tag, TagsQueRecuam)) --opcoes_.nivelIdentacao_;

  if (opcoes_.IdentarXML)
    ArquivoFormatoXML += Identacao() + "<" + tag + ">\r\n";
  else
    ArquivoFormatoXML += "<" + tag + ">";

  if (identar && !fechamento) ++opcoes_.nivelIdentacao_;
}

void TGerador::wCampo(TpcnTipoCampo tipo, const std::string& idCampo, const std::string& tagCampo,
                      int min, int max, int ocorrencias, const rtl::Variant& valor,
                      const std::string& descricao, bool parseTextoXML,
                      const std::string& atributoCampo) {
  const std::string id = rtl::Trim(idCampo);
  const std::string tag = rtl::Trim(tagCampo);
  std::string atributo = rtl::Trim(atributoCampo);

  std::string texto;
  bool vazio = false;
  switch (tipo) {
    case tcStr:
      texto = rtl::Trim(valor.AsString());
      vazio = texto.empty();
      break;
    case tcStrOrig:
      texto = valor.AsString();
      vazio = texto.empty();
      break;
    case tcNumStr:
      texto = rtl::Trim(valor.AsString());
      vazio = texto.empty();
      if (!vazio) texto = Preencher(texto, min);
      break;
    case tcInt: {
      long long inteiro = 0;
      try {
        inteiro = valor.AsInt64();
        texto = rtl::IntToStr(inteiro);
      } catch (const rtl::Exception&) {
        texto = "0";
      }
      vazio = inteiro == 0 && ocorrencias == 0;
      texto = Preencher(texto, min);
      break;
    }
    case tcDat:
    case tcDatCFe:
    case tcDatVcto: {
      const rtl::TDateTime data = valor.AsDateTime();
      vazio = DataZero(data);
      if (tipo == tcDatVcto) {
        const rtl::DateParts d = rtl::DecodeDate(data);
        texto =
            DoisDigitos(d.day) + "/" + DoisDigitos(d.month) + "/" + rtl::Format("%.4d", {d.year});
      } else {
        texto = TextoData(data, tipo == tcDat);
      }
      break;
    }
    case tcDatHor:
    case tcDatHorCFe: {
      const rtl::TDateTime dataHora = valor.AsDateTime();
      vazio = DataZero(dataHora);
      texto = tipo == tcDatHor ? DataHoraParaISO(dataHora)
                               : TextoData(dataHora, false) + TextoHora(dataHora, false);
      break;
    }
    case tcHor:
    case tcHorCFe: {
      const rtl::TDateTime hora = valor.AsDateTime();
      const rtl::TimeParts t = rtl::DecodeTime(hora);
      vazio = t.hour == 0 && t.min == 0 && t.sec == 0;
      texto = TextoHora(hora, tipo == tcHor);
      break;
    }
    case tcEsp:
      texto = rtl::Trim(valor.AsString());
      vazio = texto.empty();
      // An absent optional value is not invalid content.
      if (!TextoEhNumerico(texto) && !(vazio && ocorrencias != 1))
        wAlerta(id, tag, descricao, kConteudoInvalido);
      break;
    case tcBoolStr:
      texto = valor.AsBoolean() ? "true" : "false";
      break;
    case tcDe2:
    case tcDe3:
    case tcDe4:
    case tcDe6:
    case tcDe10: {
      const int casas = CasasDecimais(tipo);
      if (!opcoes_.SuprimirDecimais) {
        ++min;
        ++max;
      }
      double numero = 0;
      try {
        numero = valor.AsDouble();
      } catch (const rtl::Exception&) {
        numero = 0;
      }
      if (!std::isfinite(numero)) numero = 0;
      texto = NumeroParaTexto(numero, opcoes_.DecimalChar, MascaraDecimais(casas, false));
      vazio = numero == 0 && ocorrencias == 0;
      const size_t p = rtl::Pos(std::string(1, opcoes_.DecimalChar), texto);
      if (rtl::StrToInt64Def(rtl::Copy(texto, static_cast<long long>(p) + casas + 1, 10), 0) > 0)
        wAlerta(id, tag, descricao,
                "Numero máximo de casas decimais permitidas " + rtl::IntToStr(casas));
      if (opcoes_.SuprimirDecimais && numero == std::trunc(numero))
        texto = NumeroParaTexto(numero, opcoes_.DecimalChar, MascaraDecimais(0, false));
      texto = Preencher(texto, min);
      break;
    }
  }

  // Presence and size, on the formatted text before its cleanup.
  std::string alerta;
  const long long tamanho = Tamanho(texto);
  if (ocorrencias == 1 && vazio && min > 0)
    alerta = kNenhumValor;
  else if (tamanho < min && tamanho > 1)
    alerta = "Tamanho menor que o mínimo permitido";
  if (tamanho > max) alerta = "Tamanho maior que o máximo permitido";
  if (!alerta.empty() && alerta != kNenhumValor && !vazio) alerta += " [" + valor.AsString() + "]";
  wAlerta(id, tag, descricao, alerta);

  if (opcoes_.SomenteValidar) return;
  gtCampo(tag, vazio ? std::string() : texto);
  if (!atributo.empty()) atributo = " " + atributo;

  const std::string antes = opcoes_.IdentarXML ? Identacao() : std::string();
  const std::string depois = opcoes_.IdentarXML ? "\r\n" : "";
  if (ocorrencias == 1 && vazio) {
    if (opcoes_.TagVaziaNoFormatoResumido)
      ArquivoFormatoXML += antes + "<" + tag + atributo + "/>" + depois;
    else
      ArquivoFormatoXML += antes + "<" + tag + atributo + "></" + tag + ">" + depois;
  } else if (ocorrencias == 1 || !vazio) {
    const std::string conteudo =
        parseTextoXML
            ? LimparTextoParaXML(texto, opcoes_.RetirarAcentos, opcoes_.RetirarEspacos, true, ";")
            : texto;
    ArquivoFormatoXML += antes + "<" + tag + atributo + ">" + conteudo + "</" + tag + ">" + depois;
  }
}

void TGerador::wCampoCNPJCPF(const std::string& id1, const std::string& id2,
                             const std::string& cnpjcpf, bool obrigatorio, bool preencheZeros) {
  std::string digitos = ExtrairDigitos(rtl::Trim(cnpjcpf));
  long long n = static_cast<long long>(digitos.size());
  const int ocorrencias = obrigatorio ? 1 : 0;

  if (n > 0 && n <= 11) {
    if (preencheZeros && n != 11) {
      digitos = CompletarAEsquerda(digitos, 11, '0');
      n = 11;
    }
    wCampo(tcStr, id2, "CPF", 0, 11, ocorrencias, digitos, "", true, "");
    if (!CPFEhValido(digitos)) wAlerta(id2, "CPF", "CPF", kConteudoInvalido);
  } else {
    if (preencheZeros && (obrigatorio || n > 0) && n != 14) {
      digitos = CompletarAEsquerda(digitos, 14, '0');
      n = 14;
    }
    wCampo(tcStr, id1, "CNPJ", 0, 14, ocorrencias, digitos, "", true, "");
    if (n > 0 && !CNPJEhValido(digitos)) wAlerta(id1, "CNPJ", "CNPJ", kConteudoInvalido);
  }

  if (n != 0 && n != 11 && n != 14)
    wAlerta(id1 + "-" + id2, "CNPJ-CPF", "CNPJ/CPF", kConteudoInvalido);
}

namespace {

// The document of a Brazilian party (country 1058) with its check; an empty element otherwise.
void CampoDocumentoDaParte(TGerador& gerador, const std::string& id, const std::string& documento,
                           int cPais, bool obrigatorio, const char* tag, int tamanho,
                           const char* descricao, bool (*valido)(std::string_view)) {
  if (cPais != 1058) {
    gerador.wCampo(tcStr, id, tag, 0, 0, 1, std::string(), "", true, "");
    return;
  }
  const std::string digitos = ExtrairDigitos(rtl::Trim(documento));
  gerador.wCampo(tcEsp, id, tag, tamanho, tamanho, obrigatorio ? 1 : 0, digitos, descricao, true,
                 "");
  // An absent optional document is not checked.
  if ((obrigatorio || !digitos.empty()) && !valido(digitos))
    gerador.wAlerta(id, tag, descricao, kConteudoInvalido);
}

}  // namespace

void TGerador::wCampoCNPJ(const std::string& id, const std::string& cnpj, int cPais,
                          bool obrigatorio) {
  CampoDocumentoDaParte(*this, id, cnpj, cPais, obrigatorio, "CNPJ", 14, "CNPJ(MF)", CNPJEhValido);
}

void TGerador::wCampoCPF(const std::string& id, const std::string& cpf, int cPais,
                         bool obrigatorio) {
  CampoDocumentoDaParte(*this, id, cpf, cPais, obrigatorio, "CPF", 11, "CPF", CPFEhValido);
}

void TGerador::wTexto(const std::string& texto) {
  ArquivoFormatoXML += texto;
}

bool TGerador::SalvarArquivo(const std::string& caminhoArquivo, TpcnFormatoGravacao formato) const {
  rtl::TStringList linhas;
  linhas.SetText(formato == fgTXT ? ArquivoFormatoTXT : ArquivoFormatoXML);
  // UTF-8, as the XML declaration of every written document says.
  linhas.SaveToFile(caminhoArquivo, rtl::TextEncoding::Utf8);
  return true;
}

// TXT side. A layout line holds group markers "<ID>" and field placeholders "|TAG¨".

void TGerador::gtNivel(const std::string& id) {
  IDNivel = rtl::UpperCase(rtl::Trim(id));
  if (LayoutArquivoTXT.Count() == 0) return;
  const std::string marca = "<" + IDNivel + ">";
  for (const std::string& linha : LayoutArquivoTXT.Items())
    if (rtl::Pos(marca, rtl::UpperCase(linha)) != 0) ArquivoFormatoTXT += linha + "\r";
}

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

void TGerador::gtAjustarRegistros(const std::string& id) {
  if (LayoutArquivoTXT.Count() == 0) return;
  rtl::TStringList linhas;
  linhas.SetText(ArquivoFormatoTXT);
  std::string saida;
  for (std::string linha : linhas.Items()) {
    // Lines whose fields were never filled are dropped.
    bool semDados = false;
    for (const std::string& modelo : LayoutArquivoTXT.Items())
      if (linha == modelo && rtl::Pos("¨", modelo) != 0) semDados = true;
    if (semDados) continue;
    linha = rtl::StringReplace(linha, "^ID^", id);
    // Placeholders left over become a bare bar.
    for (size_t barra = rtl::Pos("|", linha); barra != 0; barra = rtl::Pos("|", linha, barra + 1)) {
      const size_t fim = rtl::Pos("¨", linha, barra + 1);
      const size_t proximaBarra = rtl::Pos("|", linha, barra + 1);
      if (fim != 0 && (proximaBarra == 0 || fim < proximaBarra))
        linha.erase(barra, fim + std::string("¨").size() - 1 - barra);
    }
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
  wCampo(tipo, id, Prefixo + tag, min, max, ocorrencias, valor, descricao, parseTextoXML, atributo);
}

void TGerador::wGrupoNFSe(const std::string& tag, const std::string& id, bool identar) {
  if (ComecaCom(tag, "/"))
    wGrupo("/" + Prefixo + tag.substr(1), id, identar);
  else
    wGrupo(Prefixo + tag, id, identar);
}

}  // namespace fiscal
