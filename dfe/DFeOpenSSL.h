// Certificate back end on OpenSSL (libcrypto): the certificate and RSA key come from PKCS#12
// data or a PKCS#12 file; there is no certificate store to choose from.
#pragma once

#include <openssl/types.h>
#include <sys/types.h>

#include <ctime>

#include <memory>
#include <string>

#include "dfe/DFeSSL.h"
#include "platform/crypto/CertContext.h"
#include "platform/crypto/CertStore.h"
#include "platform/crypto/Pkcs12.h"

namespace dfe {

class TDFeOpenSSL : public TDFeSSLCryptClass {
 public:
  explicit TDFeOpenSSL(TDFeSSL& dfeSSL);
  ~TDFeOpenSSL() override;

  std::string ClassName() const override { return "TDFeOpenSSL"; }

  // Loads the certificate when needed; the first call imports the PFX data into a memory store
  // of the platform layer (PFXDataToCertContextWinApi). Owned here until unloaded.
  crypto::TCertContext* CertContextWinApi() override;
  std::string CalcHash(std::istream& AStream, TSSLDgst Digest, bool Assina) override;
  bool ValidarHash(std::istream& AStream, TSSLDgst Digest, const std::string& Hash,
                   bool Assinado) override;
  void CarregarCertificado() override;
  void DescarregarCertificado() override;
  // Loads a bare certificate (Base64 DER) for verification; no private key, and the
  // certificate does not count as loaded.
  bool CarregarCertificadoPublico(const std::string& DadosX509Base64) override;
  // DataVenc is the certificate's notAfter as written, in UTC.
  bool DataVencEmUTC() const override { return true; }

  // The loaded certificate, or null.
  X509* Certificado() const { return certificado_.get(); }

 private:
  bool LerPFX(const std::string& dados, const std::string& senha);
  void LerInfoCertificado();
  void Liberar();

  crypto::ChavePtr chavePrivada_;
  crypto::X509Ptr certificado_;
  std::unique_ptr<crypto::TCertStore> storeWinApi_;
  crypto::TCertContextPtr contextoWinApi_;

  // The last PFX read, with a digest of its password. A verification unloads the signer's
  // certificate, and reading the PFX again costs several key derivations, far more than a
  // signature; the PFX and password stay in the facade anyway.
  std::string pfxLido_;
  std::string pfxSenha_;
  crypto::ChavePtr pfxChave_;
  crypto::X509Ptr pfxCertificado_;
  TDadosCertificado pfxDados_;
  // The PFX file whose bytes the facade got last, as it was then (empty path: none).
  struct TEstadoArquivo {
    std::string caminho;
    dev_t dispositivo = 0;
    ino_t inode = 0;
    off_t tamanho = 0;
    time_t mtime = 0;
    long mtimeNs = 0;
    time_t ctime = 0;
    long ctimeNs = 0;
    bool operator==(const TEstadoArquivo&) const = default;
  };
  TEstadoArquivo arquivoLido_;
  // The last public certificate loaded: decoding one costs more than checking a signature.
  std::string publicoDER_;
  std::string publico64_;  // the Base64 text it came from
  crypto::X509Ptr publicoCertificado_;
  TDadosCertificado publicoDados_;
};

}  // namespace dfe
