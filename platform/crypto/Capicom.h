// Certificate objects shaped after the Windows COM certificate library, on the store layer of
// this folder: a certificate (serial, names, validity, private-key information, extensions with
// their formatted text), a certificate collection with the selection dialog (the chooser seam of
// Interacao.h), and a store opened by location and name. A failing call raises EComErro with the
// call's result code, as a COM call reports its failure. Objects are used by one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/crypto/CertContext.h"
#include "platform/crypto/CertStore.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Exception.h"

namespace crypto::capicom {

class EComErro : public rtl::Exception {
 public:
  EComErro(uint32_t codigo, const std::string& operacao);
  uint32_t Codigo() const { return codigo_; }

 private:
  uint32_t codigo_;
};

// Store locations (the same ordinals as TLocalStore) and open modes.
constexpr int kStoreMemoria = 0;
constexpr int kStoreMaquinaLocal = 1;
constexpr int kStoreUsuarioAtual = 2;
constexpr int kStoreActiveDirectory = 3;
constexpr int kStoreSmartCard = 4;
constexpr int kAbrirSomenteLeitura = 0;
constexpr int kAbrirLeituraEscrita = 1;
// Key locations of Certificate::Load.
constexpr int kChaveUsuarioAtual = 0;
constexpr int kChaveMaquinaLocal = 1;

class TPrivateKey {
 public:
  explicit TPrivateKey(TInfoProvedor info, bool hardware)
      : info_(std::move(info)), hardware_(hardware) {}
  bool IsHardwareDevice() const { return hardware_; }
  const std::string& ProviderName() const { return info_.provedor; }
  const std::string& ContainerName() const { return info_.recipiente; }
  uint32_t ProviderType() const { return info_.tipo; }

 private:
  TInfoProvedor info_;
  bool hardware_;
};

class TExtension {
 public:
  TExtension(std::string oid, std::string dados, std::string texto)
      : oid_(std::move(oid)), dados_(std::move(dados)), texto_(std::move(texto)) {}
  const std::string& OID() const { return oid_; }
  // The extension's value (DER bytes).
  const std::string& EncodedData() const { return dados_; }
  // The value as text. Multi-line: one line per entry, an other name of the subject alternative
  // name as "<identifier>=hh hh ..." (its value's encoding in lower-case hexadecimal).
  std::string Format(bool multilinha) const;

 private:
  std::string oid_;
  std::string dados_;
  std::string texto_;  // multi-line form
};

class TCertificate {
 public:
  TCertificate() = default;
  explicit TCertificate(TCertContextPtr contexto) : contexto_(std::move(contexto)) {}

  // Loads the certificate with a private key from a PFX file; raises EComErro.
  void Load(const std::string& arquivo, const std::string& senha, int armazenamentoChave,
            int localChave);

  bool Carregado() const { return contexto_ != nullptr; }
  // Upper-case hexadecimal, most significant byte first (a leading 00 kept).
  std::string SerialNumber() const;
  std::string SubjectName() const;
  std::string IssuerName() const;
  // End of validity, local time.
  rtl::TDateTime ValidToDate() const;
  bool HasPrivateKey() const;
  // Raises EComErro when the certificate has no private key.
  TPrivateKey PrivateKey() const;
  std::vector<TExtension> Extensions() const;
  const TCertContextPtr& Contexto() const { return contexto_; }

 private:
  const TCertContext& Exigir() const;
  TCertContextPtr contexto_;
};

class TCertificates {
 public:
  TCertificates() = default;
  explicit TCertificates(std::vector<TCertContextPtr> itens) : itens_(std::move(itens)) {}
  int Count() const { return static_cast<int>(itens_.size()); }
  // From 1 to Count; raises EComErro outside.
  TCertificate Item(int indice) const;
  // The selection dialog: the chosen certificates (none when cancelled).
  TCertificates Select(const std::string& titulo, const std::string& texto, bool multiplos) const;

 private:
  std::vector<TCertContextPtr> itens_;
};

class TStore {
 public:
  // Raises EComErro when the store cannot be opened (the active-directory location is refused).
  void Open(int local, const std::string& nome, int modo);
  TCertificates Certificates() const;
  void Add(const TCertificate& certificado);
  void Close();
  bool Aberto() const { return store_ != nullptr; }

 private:
  std::unique_ptr<TCertStore> store_;
};

}  // namespace crypto::capicom
