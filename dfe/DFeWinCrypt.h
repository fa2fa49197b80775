// Certificate back end on the certificate store layer (platform/crypto), shaped after the
// Windows certificate services: it finds the issuer's certificate by serial number in a system
// store (tokens included), imports PFX data or a PFX file, lets the user choose in the selection
// seam, lists a store, tells A1 from A3, hands a token's PIN over, digests and signs streams,
// verifies, and exports the certificate with its key and chain as PFX data.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "dfe/DFeSSL.h"
#include "platform/crypto/CertContext.h"
#include "platform/crypto/CertStore.h"

namespace dfe {

class TDFeWinCrypt : public TDFeSSLCryptClass {
 public:
  explicit TDFeWinCrypt(TDFeSSL& dfeSSL);
  ~TDFeWinCrypt() override;

  std::string ClassName() const override { return "TDFeWinCrypt"; }

  // Loads the certificate when not loaded yet; owned here.
  crypto::TCertContext* CertContextWinApi() override;
  // The facade's PFX data when given, else the certificate exported with its key and chain;
  // raises EZefoDFeExceptionNoPrivateKey for a key that may not leave its store.
  std::string CertPFXData() override;
  // With Assina the result is the signature, most significant byte first.
  std::string CalcHash(std::istream& AStream, TSSLDgst Digest, bool Assina) override;
  // Hash is raw: a digest (found anywhere in it) or a signature, most significant byte first.
  bool ValidarHash(std::istream& AStream, TSSLDgst Digest, const std::string& Hash,
                   bool Assinado) override;
  // DadosPFX, else ArquivoPFX, else NumeroSerie in the configured store. DadosPFX read here from
  // ArquivoPFX is read again from the file at each loading.
  void CarregarCertificado() override;
  // Also withdraws a PIN this back end handed over.
  void DescarregarCertificado() override;
  // The selection seam over the configured store; an empty text when cancelled.
  std::string SelecionarCertificado() override;
  void LerCertificadosStore() override;
  bool CarregarCertificadoPublico(const std::string& DadosX509Base64) override;

  // The loaded certificate, or null.
  crypto::TCertContext* Certificado() const { return certificado_.get(); }
  const crypto::TCertContextPtr& CertificadoCompartilhado() const { return certificado_; }

 protected:
  // Opens the configured system store when none is open.
  void AbrirStore();
  void LerInfoCertificado(TDadosCertificado& dados, const crypto::TCertContext& contexto,
                          bool comTipo);

  crypto::TCertContextPtr certificado_;
  std::unique_ptr<crypto::TCertStore> store_;

 private:
  void Liberar();
  std::string pfxData_;
  // The PFX file last read into the facade's DadosPFX, and the bytes read.
  std::string arquivoLido_;
  std::string dadosDoArquivo_;
};

// ---- functions of the unit ----

// The code (the thread's last error when 0) as 8 upper-case hexadecimal digits.
std::string GetLastErrorAsHexaStr(uint32_t codigo = 0);
// Text for a failure to reach a certificate's key provider (the last error when 0).
std::string GetProviderErrorMessage(uint32_t codigo = 0);
// The serial number's bytes, most significant first, as upper-case hexadecimal (a leading 00
// kept).
std::string GetSerialNumber(const crypto::TCertContext& contexto);
// SHA-1 of the certificate, upper-case hexadecimal.
std::string GetHashSHA1(const crypto::TCertContext& contexto);
std::string GetSubjectName(const crypto::TCertContext& contexto);
std::string GetIssuerName(const crypto::TCertContext& contexto);
// End of validity in local time; 0 without a context.
rtl::TDateTime GetNotAfter(const crypto::TCertContext* contexto);
// Whether the key lives on hardware; raises when the certificate has no key.
bool GetCertIsHardware(const crypto::TCertContext& contexto);
// The implementation type of the key's provider (3): 1 hardware, 2 software.
uint32_t GetCSPProviderParamDWord(const crypto::TCertContext& contexto, uint32_t parametro);
// A 4-byte property of the key in the newer key-storage form; only "Impl Type" (bit 1 hardware,
// bit 2 software) is known, any other raises with the status 80090029.
uint32_t GetCNGProviderParamDWord(const crypto::TCertContext& contexto,
                                  const std::string& propriedade);
// The key's provider: type, name and container name.
crypto::TInfoProvedor GetProviderInfo(const crypto::TCertContext& contexto);
// The value of the first other-name entry of that identifier in the subject alternative name,
// as text: its content when it is an OCTET STRING or a text string (however long: lengths are
// the decoder's, never a byte taken on trust), else its encoding; trimmed. Empty when none.
std::string GetCertExtensionName(const crypto::TCertContext& contexto, const std::string& oid);
// The CNPJ (2.16.76.1.3.3), else the holder's CPF (2.16.76.1.3.1), of the certificate; empty
// when what stands there is not all digits.
std::string GetCNPJFromExtensions(const crypto::TCertContext& contexto);
std::string GetCertBase64(const crypto::TCertContext& contexto);
// Imports the PFX into a memory store (`store`) and returns its certificate with a private key.
crypto::TCertContextPtr PFXDataToCertContextWinApi(const std::string& dados,
                                                   const std::string& senha,
                                                   std::unique_ptr<crypto::TCertStore>& store);
// The certificate with its key and chain as PKCS#12 bytes protected by the password.
std::string ExportCertStoreToPFXData(const crypto::TCertContextPtr& contexto,
                                     const std::string& senha);
// Hands the PIN to the certificate's token (an empty PIN withdraws it); nothing for software
// keys. reportarTodos: raise for every failure, not only for a wrong or blocked PIN.
void SetCertificatePIN(const crypto::TCertContext& contexto, const std::string& PIN,
                       bool reportarTodos);
void CheckPINError(uint32_t codigo, bool reportarTodos);

}  // namespace dfe
