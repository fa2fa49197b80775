// Certificate back end shaped after the Windows COM certificate library, on top of the
// store-based back end: it loads the certificate through that back end, then takes the same
// certificate as a COM-shaped certificate object (by serial number from the configured store, or
// from the PFX file), its description from that object, and keeps it in a memory store named
// "ZefoStore" for the signers that sign with the certificate object and its store.
#pragma once

#include <memory>
#include <string>

#include "dfe/DFeWinCrypt.h"
#include "platform/crypto/Capicom.h"

namespace dfe {

class TDFeCapicom : public TDFeWinCrypt {
 public:
  explicit TDFeCapicom(TDFeSSL& dfeSSL);
  ~TDFeCapicom() override;

  std::string ClassName() const override { return "TDFeCapicom"; }

  // NumeroSerie or ArquivoPFX; PFX data alone is refused.
  void CarregarCertificado() override;
  void DescarregarCertificado() override;
  // The COM-shaped selection dialog over the configured store.
  std::string SelecionarCertificado() override;

  // The loaded certificate object, or null.
  crypto::capicom::TCertificate* Certificado() { return certificado_.get(); }
  // The memory store holding exactly the loaded certificate, or null.
  crypto::capicom::TStore* Store() { return store_.get(); }

  // The CNPJ from the extensions' formatted text ("2.16.76.1.3.3=hh hh ...").
  std::string GetCNPJFromCapicomExtensions();

 private:
  std::unique_ptr<crypto::capicom::TCertificate> certificado_;
  std::unique_ptr<crypto::capicom::TStore> store_;
};

}  // namespace dfe
