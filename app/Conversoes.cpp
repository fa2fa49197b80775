#include "app/Conversoes.h"

#include <QLineEdit>
#include <cmath>
#include <limits>

#include "app/UCnpjCpf.h"
#include "platform/rtl/DateFormat.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/FormatSettings.h"
#include "platform/rtl/NumberFormat.h"
#include "platform/rtl/Text.h"
#include "platform/widgets/Dialogs.h"

namespace app {

namespace {

std::string Texto(const QLineEdit* edit) {
  return edit->text().toStdString();
}

// Says which edit holds a text that does not convert, then ends the action silently.
[[noreturn]] void Falhar(const QLineEdit* edit, const char* mensagem, const std::string& texto) {
  widgets::GetDialogs().ShowInformation(std::string(mensagem) + texto +
                                        "\rCampo: " + edit->objectName().toStdString() +
                                        "\rInstrução: " + edit->toolTip().toStdString());
  throw rtl::EAbort("");
}

constexpr const char* kMsgInteiro = "Erro na conversão para número inteiro.\rConteúdo: ";
constexpr const char* kMsgFlutuante =
    "Erro na conversão para número com ponto flutuante.\rConteúdo: ";

// The one rule of the five conversions: an empty text gives the zero value silently; a text
// `tentar` cannot read ends the action after `mensagem`.
template <class T, class F>
T Converter(const QLineEdit* edit, const char* mensagem, F tentar) {
  const std::string t = Texto(edit);
  if (t.empty()) return T{};
  T v{};
  if (!tentar(t, v)) Falhar(edit, mensagem, t);
  return v;
}

}  // namespace

// An amount may be typed with thousand separators ("1.234,56"): they are dropped when every
// group after the first has three digits and they all stand before the decimal separator.
bool SemMilhares(const std::string& texto, const rtl::TFormatSettings& fs, std::string& saida) {
  const size_t decimal = texto.find(fs.DecimalSeparator);
  const std::string inteira = texto.substr(0, decimal);
  if (decimal != std::string::npos &&
      texto.find(fs.ThousandSeparator, decimal) != std::string::npos) {
    return false;
  }
  // The first group, after the blanks and the sign, has one to three digits and no leading zero:
  // "0.500" or "1234.567" groups nothing, and dropping its separator would make it 500 or
  // 1234567.
  size_t inicio = inteira.find_first_not_of(" \t");
  if (inicio != std::string::npos && (inteira[inicio] == '-' || inteira[inicio] == '+')) ++inicio;
  size_t anterior = std::string::npos;
  for (size_t i = 0; i < inteira.size(); ++i) {
    if (inteira[i] != fs.ThousandSeparator) continue;
    if (anterior == std::string::npos) {
      if (inicio == std::string::npos || i <= inicio || i - inicio > 3 || inteira[inicio] == '0')
        return false;
    } else if (i - anterior != 4) {
      return false;
    }
    anterior = i;
  }
  if (anterior != std::string::npos && inteira.size() - anterior != 4) return false;
  saida.clear();
  for (char c : texto.substr(0, decimal)) {
    if (c != fs.ThousandSeparator) saida += c;
  }
  if (decimal != std::string::npos) saida += texto.substr(decimal);
  return true;
}

int Trelm_StrToInt(const QLineEdit* P_Str) {
  return Converter<int>(P_Str, kMsgInteiro, [](const std::string& t, int& v) {
    long long l = 0;
    if (!rtl::TryStrToInt64(t, l) || l < std::numeric_limits<int>::min() ||
        l > std::numeric_limits<int>::max())
      return false;
    v = static_cast<int>(l);
    return true;
  });
}

double Trelm_StrToFloat(const QLineEdit* P_Str) {
  return Converter<double>(P_Str, kMsgFlutuante, [](const std::string& t, double& v) {
    return rtl::TryStrToFloat(t, v, rtl::FormatSettings()) && std::isfinite(v);
  });
}

double Trelm_StrToValor(const QLineEdit* P_Str) {
  return Converter<double>(P_Str, kMsgFlutuante, [](const std::string& t, double& v) {
    const rtl::TFormatSettings& fs = rtl::FormatSettings();
    std::string limpo;
    // Past about 9.2e14 an amount does not fit the four-decimal fixed point.
    return SemMilhares(t, fs, limpo) && rtl::TryStrToFloat(limpo, v, fs) && std::isfinite(v) &&
           std::fabs(v) < 9.2e14;
  });
}

rtl::Currency Trelm_StrToCurr(const QLineEdit* P_Str) {
  return rtl::Currency::FromDouble(Trelm_StrToValor(P_Str));
}

rtl::TDateTime Trelm_StrToDate(const QLineEdit* P_Str) {
  return Converter<rtl::TDateTime>(P_Str, "Erro na conversão para Data.\rConteúdo: ",
                                   [](const std::string& t, rtl::TDateTime& v) {
                                     return rtl::TryStrToDate(t, v, rtl::FormatSettings());
                                   });
}

rtl::TDateTime Trelm_StrToTime(const QLineEdit* P_Str) {
  return Converter<rtl::TDateTime>(P_Str, "Erro na conversão para Hora.\rConteúdo: ",
                                   [](const std::string& t, rtl::TDateTime& v) {
                                     return rtl::TryStrToTime(t, v, rtl::FormatSettings());
                                   });
}

std::string RetirarPontuacao(std::string_view texto) {
  std::string r;
  for (char c : texto) {
    if (std::string_view(".-/;_=:").find(c) == std::string_view::npos) r += c;
  }
  return r;
}

bool CNPJValido(const std::string& P_Doc, const std::string& P_Campo) {
  // Blanks are no digits, and the document takes the digits alone: a number pasted with a blank
  // at either end, or typed in groups, is the number it shows. Counted, they made a right number
  // fail the digit count, ending the generation.
  std::string doc = RetirarPontuacao(P_Doc);
  std::erase_if(doc, [](char c) { return c == ' ' || c == '\t'; });
  if (doc.empty()) return false;
  if (doc.size() != 11 && doc.size() != 14 && doc.size() != 18) {
    widgets::GetDialogs().ShowInformation(
        "CPF/CNPJ inválido. Verifique o número de dígitos.\rCampo: " + P_Campo);
    throw rtl::EAbort("");
  }
  if (TVerificaCnpjCpf(doc).EAutentico()) return true;
  widgets::GetDialogs().ShowInformation(std::string(doc.size() == 11 ? "CPF " : "CNPJ ") + doc +
                                        " inválido!\rCampo: " + P_Campo);
  return false;
}

bool ValidarData(QLineEdit* P_Edit, bool P_MudaFoco) {
  const std::string t = Texto(P_Edit);
  if (t.empty()) return false;
  rtl::TDateTime v = 0;
  if (rtl::TryStrToDate(t, v, rtl::FormatSettings())) return true;
  if (!P_MudaFoco) return false;
  widgets::GetDialogs().ShowInformation("Data inválida: " + t);
  if (P_Edit->isEnabled() && P_Edit->isVisible()) P_Edit->setFocus();
  throw rtl::EAbort("");
}

void FacilitaDigitacaoCampoData(QLineEdit* Sender) {
  QString t = Sender->text();
  if (t == QStringLiteral("//")) {
    Sender->clear();
    return;
  }
  if ((t.size() == 2 || t.size() == 5) && t[1] != u'/' && (t.size() < 5 || t[4] != u'/')) {
    Sender->setText(t + u'/');
    Sender->setCursorPosition(static_cast<int>(Sender->text().size()));
    Sender->setText(Sender->text().replace(QStringLiteral("//"), QStringLiteral("/")));
    Sender->setCursorPosition(static_cast<int>(Sender->text().size()));
  }
}

}  // namespace app
