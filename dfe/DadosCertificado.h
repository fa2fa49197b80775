// The description of one X.509 certificate as the certificate back ends fill it, and an owning
// list of such descriptions.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "dfe/SSLTypes.h"
#include "platform/rtl/DateTime.h"

namespace dfe {

class TDadosCertificado {
 public:
  TDadosCertificado() { Clear(); }

  // Empties every field; DataVenc becomes 0 and Tipo tpcDesconhecido.
  void Clear();

  const std::string& ThumbPrint() const { return thumbPrint_; }
  void SetThumbPrint(std::string value) { thumbPrint_ = std::move(value); }
  const std::string& Certificadora() const { return certificadora_; }
  void SetCertificadora(std::string value) { certificadora_ = std::move(value); }
  const std::string& CNPJ() const { return cnpj_; }
  void SetCNPJ(std::string value) { cnpj_ = std::move(value); }
  rtl::TDateTime DataVenc() const { return dataVenc_; }
  void SetDataVenc(rtl::TDateTime value) { dataVenc_ = value; }
  const std::string& NumeroSerie() const { return numeroSerie_; }
  void SetNumeroSerie(std::string value) { numeroSerie_ = std::move(value); }
  const std::string& RazaoSocial() const { return razaoSocial_; }
  void SetRazaoSocial(std::string value) { razaoSocial_ = std::move(value); }
  TSSLTipoCertificado Tipo() const { return tipo_; }
  void SetTipo(TSSLTipoCertificado value) { tipo_ = value; }
  const std::string& DERBase64() const { return derBase64_; }
  void SetDERBase64(std::string value) { derBase64_ = std::move(value); }

  // Setting a different subject derives RazaoSocial and CNPJ from its "CN=" part: the company
  // name up to ":" (or ","), the CNPJ from the 14 characters after ":".
  const std::string& SubjectName() const { return subjectName_; }
  void SetSubjectName(const std::string& value);
  // Setting a different issuer derives Certificadora from its "CN=" part.
  const std::string& IssuerName() const { return issuerName_; }
  void SetIssuerName(const std::string& value);

 private:
  std::string thumbPrint_;
  std::string certificadora_;
  std::string cnpj_;
  rtl::TDateTime dataVenc_ = 0;
  std::string issuerName_;
  std::string numeroSerie_;
  std::string razaoSocial_;
  std::string subjectName_;
  TSSLTipoCertificado tipo_ = tpcDesconhecido;
  std::string derBase64_;
};

// Owns its items: removing or clearing frees them.
class TListaCertificados {
 public:
  // Appends an empty record and returns it.
  TDadosCertificado& New();
  int Add(std::unique_ptr<TDadosCertificado> item);
  int Count() const { return static_cast<int>(items_.size()); }
  // Raises EListError for an index outside the list.
  TDadosCertificado& operator[](int index);
  const TDadosCertificado& operator[](int index) const;
  void Clear() { items_.clear(); }

 private:
  std::vector<std::unique_ptr<TDadosCertificado>> items_;
};

}  // namespace dfe
