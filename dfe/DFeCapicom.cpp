/*
 * Turns the facade's certificate settings into a loaded certificate object, its description and a
 * memory store holding it. A load runs the inherited one first, then picks a source in fixed
 * order: serial number, then PFX file. The selection dialog has no load path of its own: it writes
 * the chosen serial number to the facade and calls the same load. Unloading releases the object
 * and the store together.
 */
#include "dfe/DFeCapicom.h"

#include <sstream>

#include "fiscal/CodePageUtil.h"
#include "fiscal/DFeException.h"
#include "fiscal/TextUtil.h"

namespace dfe {

using fiscal::EZefoDFeException;
namespace capicom = crypto::capicom;

TDFeCapicom::TDFeCapicom(TDFeSSL& dfeSSL) : TDFeWinCrypt(dfeSSL) {}

TDFeCapicom::~TDFeCapicom() {
  // The qualified call runs this class's unload without virtual dispatch. Everything is caught
  // because an exception leaving a destructor would end the program.
  try {
    TDFeCapicom::DescarregarCertificado();
  } catch (...) {
  }
}

void TDFeCapicom::CarregarCertificado() {
  TDFeWinCrypt::CarregarCertificado();
  // Stays false until the last step, so a load that throws halfway does not count as read.
  certificadoLido_ = false;
  // COM start-up has no counterpart here: the objects need none.

  if (!FpDFeSSL.NumeroSerie().empty()) {
    capicom::TStore store;
    store.Open(static_cast<int>(FpDFeSSL.StoreLocation()), FpDFeSSL.StoreName(),
               capicom::kAbrirSomenteLeitura);
    capicom::TCertificates certificados = store.Certificates();
    // Item counts from 1, hence the inclusive upper bound. The serial numbers must match exactly,
    // and the first match wins.
    for (int i = 1; i <= certificados.Count(); ++i) {
      capicom::TCertificate c = certificados.Item(i);
      if (c.SerialNumber() == FpDFeSSL.NumeroSerie()) {
        certificado_ = std::make_unique<capicom::TCertificate>(c);
        break;
      }
    }
    store.Close();
  } else if (!FpDFeSSL.ArquivoPFX().empty()) {
    certificado_ = std::make_unique<capicom::TCertificate>();
    certificado_->Load(FpDFeSSL.ArquivoPFX(), FpDFeSSL.Senha(), 0,
                       FpDFeSSL.StoreLocation() == slLocalMachine ? capicom::kChaveMaquinaLocal
                                                                  : capicom::kChaveUsuarioAtual);
  } else if (FpDFeSSL.DadosPFX().empty()) {
    throw EZefoDFeException("Número de Série do Certificado Digital não especificado !");
  } else {
    throw EZefoDFeException(
        "TDFeCapicom não suporta carga de Certificado por DadosPFX.\r\n"
        "Utilize \"NumeroSerie\" ou \"ArquivoPFX\"");
  }
  if (!certificado_ || !certificado_->Carregado())
    throw EZefoDFeException("Certificado Digital não encontrado!");

  TDadosCertificado& dados = DadosCertificado();
  dados.SetNumeroSerie(certificado_->SerialNumber());
  dados.SetSubjectName(certificado_->SubjectName());
  // A CNPJ already in the data is kept; the extension text is parsed only when there is none.
  if (dados.CNPJ().empty()) dados.SetCNPJ(GetCNPJFromCapicomExtensions());
  dados.SetDataVenc(certificado_->ValidToDate());
  dados.SetIssuerName(certificado_->IssuerName());
  // A certificate without a key cannot be on a device.
  dados.SetTipo(certificado_->HasPrivateKey() && certificado_->PrivateKey().IsHardwareDevice()
                    ? tpcA3
                    : tpcA1);

  store_ = std::make_unique<capicom::TStore>();
  store_->Open(capicom::kStoreMemoria, "ZefoStore", capicom::kAbrirSomenteLeitura);
  store_->Add(*certificado_);
  certificadoLido_ = true;
}

void TDFeCapicom::DescarregarCertificado() {
  TDFeWinCrypt::DescarregarCertificado();
  certificado_.reset();
  // The store pointer is null when no load got that far, so unloading without a loaded certificate
  // is fine.
  if (store_) store_->Close();
  store_.reset();
}

std::string TDFeCapicom::GetCNPJFromCapicomExtensions() {
  const std::string kOid = "2.16.76.1.3.3";
  std::string cnpj;
  for (const capicom::TExtension& extensao : certificado_->Extensions()) {
    // An extension that names the OID but yields no digits leaves the result empty, and the search
    // moves on to the next one.
    if (!cnpj.empty()) break;
    const std::string texto = extensao.Format(true);
    if (texto.find(kOid) == std::string::npos) continue;
    std::istringstream linhas(texto);
    for (std::string linha; std::getline(linhas, linha);) {
      if (linha.find(kOid) == std::string::npos) continue;
      size_t igual = linha.find('=');
      std::string valor = igual == std::string::npos ? "" : linha.substr(igual + 1);
      valor = fiscal::RemoverOcorrencias(" ", valor);
      // getline splits at the line feed only, so a CR LF text leaves a carriage return at the end
      // of the value.
      if (!valor.empty() && valor.back() == '\r') valor.pop_back();
      // The value is hex text of the raw bytes. For example "04 02 31 32" loses its blanks,
      // becomes the bytes 4, 2, '1', '2', and only the digits "12" remain.
      cnpj = fiscal::ExtrairDigitos(fiscal::HexParaBinario(valor));
      break;
    }
  }
  return cnpj;
}

std::string TDFeCapicom::SelecionarCertificado() {
  capicom::TStore store;
  store.Open(static_cast<int>(FpDFeSSL.StoreLocation()), FpDFeSSL.StoreName(),
             capicom::kAbrirSomenteLeitura);
  capicom::TCertificates escolhidos =
      store.Certificates().Select("Certificado(s) Digital(is) disponível(is)",
                                  "Selecione o Certificado Digital para uso no aplicativo", false);
  // Nothing chosen returns an empty string and leaves the facade's serial number and the loaded
  // certificate as they were.
  if (escolhidos.Count() == 0) return "";
  FpDFeSSL.SetNumeroSerie(escolhidos.Item(1).SerialNumber());
  CarregarCertificado();
  return DadosCertificado().NumeroSerie();
}

}  // namespace dfe
