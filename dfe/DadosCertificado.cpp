/*
 * Fills one certificate record and the list that owns such records. Setting a subject or issuer
 * text also derives fields from its "CN=" part, overwriting what the plain setters stored there,
 * so a back end that wants its own values sets them afterwards.
 */
#include "dfe/DadosCertificado.h"

#include "fiscal/TextUtil.h"
#include "fiscal/Validator.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/Text.h"

namespace dfe {

void TDadosCertificado::Clear() {
  thumbPrint_.clear();
  certificadora_.clear();
  cnpj_.clear();
  dataVenc_ = 0;
  issuerName_.clear();
  numeroSerie_.clear();
  razaoSocial_.clear();
  subjectName_.clear();
  tipo_ = tpcDesconhecido;
  derBase64_.clear();
}

void TDadosCertificado::SetSubjectName(const std::string& value) {
  // An unchanged subject returns early, so a company name or CNPJ set by hand since then survives.
  if (value == subjectName_) return;
  subjectName_ = value;
  razaoSocial_.clear();
  cnpj_.clear();

  size_t cn = value.find("CN=");
  if (cn == std::string::npos) return;
  size_t start = cn + 3;
  size_t colon = value.find(':', start);
  if (colon != std::string::npos) {
    razaoSocial_ = value.substr(start, colon - start);
    // "CN=ACME LTDA:12345678000195, OU=X" gives "ACME LTDA" and 12345678000195; a number the
    // validator objects to leaves the CNPJ empty but keeps the name.
    std::string cnpj = fiscal::ExtrairDigitos(rtl::Utf8Substr(value.substr(colon + 1), 0, 14));
    if (fiscal::MensagemValidacaoCNPJ(cnpj).empty()) cnpj_ = std::move(cnpj);
    return;
  }
  size_t comma = value.find(',', start);
  razaoSocial_ =
      comma == std::string::npos ? value.substr(start) : value.substr(start, comma - start);
}

void TDadosCertificado::SetIssuerName(const std::string& value) {
  if (value == issuerName_) return;
  issuerName_ = value;
  certificadora_.clear();

  size_t cn = value.find("CN=");
  if (cn == std::string::npos) return;
  size_t start = cn + 3;
  // "CN=AC EXEMPLO RFB G5, O=X" gives "AC EXEMPLO": the cut falls before "RFB" and Trim drops the
  // space left.
  size_t end = value.find("RFB", start);
  if (end == std::string::npos) end = value.find(',', start);
  certificadora_ =
      rtl::Trim(end == std::string::npos ? value.substr(start) : value.substr(start, end - start));
}

TDadosCertificado& TListaCertificados::New() {
  items_.push_back(std::make_unique<TDadosCertificado>());
  return *items_.back();
}

// Takes ownership and returns the new index; the item must not be null, since operator[]
// dereferences it.
int TListaCertificados::Add(std::unique_ptr<TDadosCertificado> item) {
  items_.push_back(std::move(item));
  return Count() - 1;
}

TDadosCertificado& TListaCertificados::operator[](int index) {
  if (index < 0 || index >= Count()) rtl::ThrowListIndexError(index);
  return *items_[static_cast<size_t>(index)];
}

const TDadosCertificado& TListaCertificados::operator[](int index) const {
  if (index < 0 || index >= Count()) rtl::ThrowListIndexError(index);
  return *items_[static_cast<size_t>(index)];
}

}  // namespace dfe
