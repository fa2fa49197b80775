#include "fiscal/CTeRCampos.h"

#include "fiscal/TextUtil.h"
#include "platform/rtl/Currency.h"
#include "platform/rtl/DateFormat.h"
#include "platform/rtl/Variant.h"

namespace fiscal::LerCampo {

std::string Texto(TLeitor& leitor, const std::string& tag, const std::string& parada) {
  return leitor.rCampo(tcStr, tag, parada).AsString();
}

std::string TextoBruto(TLeitor& leitor, const std::string& tag) {
  return leitor.rCampo(tcEsp, tag).AsString();
}

int Inteiro(TLeitor& leitor, const std::string& tag) {
  return leitor.rCampo(tcInt, tag).AsInteger();
}

int InteiroEstrito(TLeitor& leitor, const std::string& tag) {
  return rtl::Variant(Texto(leitor, tag)).AsInteger();
}

rtl::TDateTime Data(TLeitor& leitor, const std::string& tag) {
  return leitor.rCampo(tcDat, tag).AsDateTime();
}

rtl::TDateTime DataHora(TLeitor& leitor, const std::string& tag) {
  return leitor.rCampo(tcDatHor, tag).AsDateTime();
}

std::string FusoDaDataHora(const std::string& texto) {
  if (texto.size() < 25) return {};
  const std::string fuso = texto.substr(texto.size() - 6);
  const auto digito = [](char c) { return c >= '0' && c <= '9'; };
  const bool forma = (fuso[0] == '-' || fuso[0] == '+') && digito(fuso[1]) && digito(fuso[2]) &&
                     fuso[3] == ':' && digito(fuso[4]) && digito(fuso[5]);
  if (!forma || (fuso[1] - '0') * 10 + (fuso[2] - '0') > 14 || fuso[4] > '5') return {};
  return fuso;
}

rtl::TDateTime Hora(TLeitor& leitor, const std::string& tag) {
  return rtl::StrToTime(Texto(leitor, tag));
}

double Valor(TLeitor& leitor, const std::string& tag) {
  return rtl::Currency::FromDouble(Real(leitor, tag)).ToDouble();
}

double ValorDeTexto(const std::string& texto) {
  return rtl::Currency::FromDouble(TextoParaNumeroOuPadrao(texto, 0)).ToDouble();
}

double Real(TLeitor& leitor, const std::string& tag) {
  return leitor.rCampo(tcDe2, tag).AsDouble();
}

}  // namespace fiscal::LerCampo
