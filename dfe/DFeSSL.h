// The security facade TDFeSSL and the contracts of its three back ends: certificates (loading,
// data, digests), HTTP posting, and XML signatures (signing, verification, schema validation).
// Which concrete back end serves a choice is looked up in a registry keyed by the choice; a
// value nobody registered gets the abstract base, which refuses every operation.
#pragma once

#include <cstddef>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>

#include "dfe/DadosCertificado.h"
#include "dfe/SSLTypes.h"
#include "platform/crypto/CertContext.h"
#include "platform/rtl/StringList.h"

namespace dfe {

class TDFeSSL;

// Certificate back end. The base refuses what needs a real library.
class TDFeSSLCryptClass {
 public:
  explicit TDFeSSLCryptClass(TDFeSSL& dfeSSL);
  virtual ~TDFeSSLCryptClass();
  TDFeSSLCryptClass(const TDFeSSLCryptClass&) = delete;
  TDFeSSLCryptClass& operator=(const TDFeSSLCryptClass&) = delete;

  virtual std::string ClassName() const { return "TDFeSSLCryptClass"; }

  // The certificate context of the platform layer (certificate, key, chain), owned by the back
  // end and valid until it unloads the certificate; none here.
  virtual crypto::TCertContext* CertContextWinApi();
  // The facade's PFX bytes.
  virtual std::string CertPFXData();
  virtual void Clear();
  // Raw digest of the whole stream; with Assina, the digest signed with the private key.
  virtual std::string CalcHash(std::istream& AStream, TSSLDgst Digest, bool Assina);
  // Hash holds raw bytes: a digest (Assinado false) or a signature.
  [[nodiscard]] virtual bool ValidarHash(std::istream& AStream, TSSLDgst Digest,
                                         const std::string& Hash, bool Assinado);
  virtual void CarregarCertificado();
  // Subclasses release their own handles and then call this.
  virtual void DescarregarCertificado();
  // Lets the user choose; returns the chosen serial number.
  virtual std::string SelecionarCertificado();
  virtual void LerCertificadosStore();
  [[nodiscard]] virtual bool CarregarCertificadoPublico(const std::string& DadosX509Base64);

  void CarregarCertificadoSeNecessario();
  void CarregarCertificadoSeSemDados();

  // Each loads the certificate on first use.
  std::string CertNumeroSerie();
  std::string CertIssuerName();
  std::string CertCertificadora();
  rtl::TDateTime CertDataVenc();
  std::string CertSubjectName();
  std::string CertRazaoSocial();
  std::string CertCNPJ();
  TSSLTipoCertificado CertTipo();
  // Whether DataVenc is the time written in the certificate (UTC) rather than local time.
  virtual bool DataVencEmUTC() const { return false; }

  TDadosCertificado& DadosCertificado() { return *dadosCertificado_; }
  TListaCertificados& ListaCertificados() { return *listaCertificados_; }
  bool CertificadoLido() const { return certificadoLido_; }

 protected:
  [[noreturn]] void NaoSuportado(const std::string& operacao) const;

  TDFeSSL& FpDFeSSL;
  bool certificadoLido_ = false;

 private:
  std::unique_ptr<TDadosCertificado> dadosCertificado_;
  std::unique_ptr<TListaCertificados> listaCertificados_;
};

// HTTP back end.
class TDFeSSLHttpClass {
 public:
  explicit TDFeSSLHttpClass(TDFeSSL& dfeSSL) : FpDFeSSL(dfeSSL) {}
  virtual ~TDFeSSLHttpClass() = default;
  TDFeSSLHttpClass(const TDFeSSLHttpClass&) = delete;
  TDFeSSLHttpClass& operator=(const TDFeSSLHttpClass&) = delete;

  virtual std::string ClassName() const { return "TDFeSSLHttpClass"; }

  // HTTP status and platform error code of the last post.
  virtual int HTTPResultCode() { return 0; }
  virtual int InternalErrorCode() { return 0; }
  // Prepares the HTTP object before a post; each subclass calls its own from Enviar.
  virtual void ConfigurarHTTP(const std::string& AURL, const std::string& ASoapAction,
                              const std::string& AMimeType);
  // Posts and returns the response body.
  virtual std::string Enviar(const std::string& ConteudoXML, const std::string& AURL,
                             const std::string& ASoapAction, const std::string& AMimeType);

 protected:
  [[noreturn]] void NaoImplementado(const std::string& operacao) const;

  TDFeSSL& FpDFeSSL;
};

// XML-signature back end. Texts are UTF-8 byte strings, with or without the XML declaration.
class TDFeSSLXmlSignClass {
 public:
  explicit TDFeSSLXmlSignClass(TDFeSSL& dfeSSL) : FpDFeSSL(dfeSSL) {}
  virtual ~TDFeSSLXmlSignClass() = default;
  TDFeSSLXmlSignClass(const TDFeSSLXmlSignClass&) = delete;
  TDFeSSLXmlSignClass& operator=(const TDFeSSLXmlSignClass&) = delete;

  virtual std::string ClassName() const { return "TDFeSSLXmlSignClass"; }

  // docElement: root of the document to sign (the signature goes before its end tag);
  // infElement: the element the reference points to through its IdAttr attribute;
  // IdSignature: text placed in the signature's start tag.
  virtual std::string Assinar(const std::string& ConteudoXML, const std::string& docElement,
                              const std::string& infElement, const std::string& SignatureNode,
                              const std::string& SelectionNamespaces,
                              const std::string& IdSignature, const std::string& IdAttr);
  virtual bool Validar(const std::string& ConteudoXML, const std::string& ArqSchema,
                       std::string& MsgErro);
  virtual bool VerificarAssinatura(const std::string& ConteudoXML, std::string& MsgErro,
                                   const std::string& infElement, const std::string& SignatureNode,
                                   const std::string& SelectionNamespaces,
                                   const std::string& IdSignature, const std::string& IdAttr);

 protected:
  // Text work shared by the signers: they never parse the XML.

  // The empty signature template inserted before the last end tag of docElement; what followed
  // that end tag is dropped.
  std::string InserirModeloAssinatura(const std::string& ConteudoXML, bool AddX509Data,
                                      const std::string& docElement, const std::string& IdSignature,
                                      const std::string& IdAttr);
  // Normalises a library's signed text: non-UTF-8 declaration and line breaks removed, exactly
  // one certificate in KeyInfo (X509DER, Base64, when given), no blanks in the signature value.
  std::string AjustarXMLAssinado(const std::string& ConteudoXML, const std::string& X509DER);
  // The digest named by the signature method of a signed text.
  TSSLDgst ObterDigestDoXML(const std::string& ConteudoXML);

  TDFeSSL& FpDFeSSL;
};

using TDFeSSLAntesDeAssinar =
    std::function<void(std::string& ConteudoXML, const std::string& docElement,
                       const std::string& infElement, const std::string& SignatureNode,
                       const std::string& SelectionNamespaces, const std::string& IdSignature)>;

// Registry of back ends. Each Registrar* installs the maker for a value and returns the one it
// replaces (an empty maker removes the entry). The certificate back ends, the four HTTP back ends
// and the libxml2, xmlsec and DOM-object (xsMsXml, xsMsXmlCapicom) signers are registered from
// the start.
using TFabricaCrypt = std::function<std::unique_ptr<TDFeSSLCryptClass>(TDFeSSL&, TSSLCryptLib)>;
using TFabricaHttp = std::function<std::unique_ptr<TDFeSSLHttpClass>(TDFeSSL&, TSSLHttpLib)>;
using TFabricaXmlSign =
    std::function<std::unique_ptr<TDFeSSLXmlSignClass>(TDFeSSL&, TSSLXmlSignLib)>;
TFabricaCrypt RegistrarSSLCryptLib(TSSLCryptLib lib, TFabricaCrypt fabrica);
TFabricaHttp RegistrarSSLHttpLib(TSSLHttpLib lib, TFabricaHttp fabrica);
TFabricaXmlSign RegistrarSSLXmlSignLib(TSSLXmlSignLib lib, TFabricaXmlSign fabrica);

// Certificate files hold a few kilobytes; one past this is no certificate and is not read.
constexpr size_t kTamanhoMaximoPFX = size_t{1} << 20;

// The bytes of a certificate file. Raises rtl::EInOutError when it cannot be opened or read, and
// EZefoDFeException "Erro ao ler informações do Certificado." followed by a line naming the file
// as too large when it holds more than kTamanhoMaximoPFX bytes (also when it grows while read).
std::string LerArquivoPFX(const std::string& arquivo);

// Keeps a password scrambled under a key made of the time of day ("hhnnsszzz"); false, with
// nothing changed, when it is the password already held.
bool GuardarSenha(const std::string& senha, std::string& embaralhada, std::string& chave);

// The one object through which the fiscal components sign, validate, verify, hash and post.
class TDFeSSL {
 public:
  TDFeSSL();
  virtual ~TDFeSSL();
  TDFeSSL(const TDFeSSL&) = delete;
  TDFeSSL& operator=(const TDFeSSL&) = delete;

  // Restores every default and puts the abstract back ends in place; AntesDeAssinar stays.
  void Clear();

  std::string Assinar(const std::string& ConteudoXML, const std::string& docElement,
                      const std::string& infElement, const std::string& SignatureNode = "",
                      const std::string& SelectionNamespaces = "",
                      const std::string& IdSignature = "", const std::string& IdAttr = "");
  std::string Enviar(const std::string& ConteudoXML, const std::string& AURL,
                     const std::string& ASoapAction, const std::string& AMimeType = "");
  bool Validar(const std::string& ConteudoXML, const std::string& ArqSchema, std::string& MsgErro);
  bool VerificarAssinatura(const std::string& ConteudoXML, std::string& MsgErro,
                           const std::string& infElement = "",
                           const std::string& SignatureNode = "",
                           const std::string& SelectionNamespaces = "",
                           const std::string& IdSignature = "", const std::string& IdAttr = "");

  // Digest of the stream's whole content (a byte string, or a list's text, work the same way).
  std::string CalcHash(std::istream* AStream, TSSLDgst Digest, TSSLHashOutput ModoSaida = outHexa,
                       bool Assina = false);
  std::string CalcHash(const std::string& AString, TSSLDgst Digest,
                       TSSLHashOutput ModoSaida = outHexa, bool Assina = false);
  std::string CalcHash(const rtl::TStringList& AStringList, TSSLDgst Digest,
                       TSSLHashOutput ModoSaida = outHexa, bool Assina = false);
  std::string CalcHashArquivo(const std::string& NomeArquivo, TSSLDgst Digest,
                              TSSLHashOutput ModoSaida = outHexa, bool Assina = false);
  // Hash holds raw bytes.
  [[nodiscard]] bool ValidarHash(std::istream* AStream, TSSLDgst Digest, const std::string& Hash,
                                 bool Assinado = false);
  [[nodiscard]] bool ValidarHash(const std::string& AString, TSSLDgst Digest,
                                 const std::string& Hash, bool Assinado = false);
  [[nodiscard]] bool ValidarHash(const rtl::TStringList& AStringList, TSSLDgst Digest,
                                 const std::string& Hash, bool Assinado = false);
  // Raw HMAC bytes (RFC 2104).
  std::string CalcHMAC(const std::string& BinaryString, const std::string& AKey, TSSLDgst Digest);

  void CarregarCertificado();
  void CarregarCertificadoSeNecessario();
  void DescarregarCertificado();
  void LerCertificadosStore();
  std::string SelecionarCertificado();
  [[nodiscard]] virtual bool CarregarCertificadoPublico(const std::string& DadosX509Base64);
  // Raises when the document's CNPJ belongs to another company than the certificate's.
  void ValidarCNPJCertificado(const std::string& CNPJDocumento);

  // Settings.
  TSSLCryptLib SSLCryptLib() const { return sslCryptLib_; }
  void SetSSLCryptLib(TSSLCryptLib value);
  TSSLHttpLib SSLHttpLib() const { return sslHttpLib_; }
  void SetSSLHttpLib(TSSLHttpLib value);
  TSSLXmlSignLib SSLXmlSignLib() const { return sslXmlSignLib_; }
  void SetSSLXmlSignLib(TSSLXmlSignLib value);
  TSSLType SSLType() const { return sslType_; }
  void SetSSLType(TSSLType value) { sslType_ = value; }
  TSSLDgst SSLDgst() const { return sslDgst_; }
  void SetSSLDgst(TSSLDgst value) { sslDgst_ = value; }
  TSSLStoreLocation StoreLocation() const { return storeLocation_; }
  void SetStoreLocation(TSSLStoreLocation value) { storeLocation_ = value; }
  const std::string& StoreName() const { return storeName_; }
  void SetStoreName(std::string value) { storeName_ = std::move(value); }
  const std::string& ArquivoPFX() const { return arquivoPFX_; }
  void SetArquivoPFX(const std::string& value);
  // PFX bytes.
  const std::string& DadosPFX() const { return dadosPFX_; }
  void SetDadosPFX(const std::string& value);
  const std::string& NumeroSerie() const { return numeroSerie_; }
  void SetNumeroSerie(const std::string& value);
  // The password in clear; it is held scrambled under a key made of the time it was set.
  std::string Senha() const;
  void SetSenha(const std::string& value);
  // The scrambled form and its key, as the configuration stores them.
  const std::string& SenhaEmbaralhada() const { return senha_; }
  const std::string& ChaveSenha() const { return chaveSenha_; }
  void DefinirSenhaEmbaralhada(std::string embaralhada, std::string chave);
  const std::string& ProxyHost() const { return proxyHost_; }
  void SetProxyHost(std::string value) { proxyHost_ = std::move(value); }
  const std::string& ProxyPort() const { return proxyPort_; }
  void SetProxyPort(std::string value) { proxyPort_ = std::move(value); }
  const std::string& ProxyUser() const { return proxyUser_; }
  void SetProxyUser(std::string value) { proxyUser_ = std::move(value); }
  const std::string& ProxyPass() const { return proxyPass_; }
  void SetProxyPass(std::string value) { proxyPass_ = std::move(value); }
  // Milliseconds.
  int TimeOut() const { return timeOut_; }
  void SetTimeOut(int value) { timeOut_ = value; }
  const std::string& NameSpaceURI() const { return nameSpaceURI_; }
  void SetNameSpaceURI(std::string value) { nameSpaceURI_ = std::move(value); }
  bool UseCertificateHTTP() const { return useCertificateHTTP_; }
  void SetUseCertificateHTTP(bool value) { useCertificateHTTP_ = value; }
  TDFeSSLAntesDeAssinar AntesDeAssinar;

  // Back ends, owned here and never null.
  TDFeSSLCryptClass& SSLCryptClass() { return *sslCryptClass_; }
  TDFeSSLHttpClass& SSLHttpClass() { return *sslHttpClass_; }
  TDFeSSLXmlSignClass& SSLXmlSignClass() { return *sslXmlSignClass_; }

  // Certificate data; the Cert* readers load the certificate on first use.
  bool CertificadoLido() const;
  crypto::TCertContext* CertContextWinApi();
  std::string CertNumeroSerie();
  rtl::TDateTime CertDataVenc();
  // Whether CertDataVenc is in UTC (the back end's DataVencEmUTC) rather than local time.
  bool CertDataVencEmUTC() const;
  std::string CertCertificadora();
  std::string CertIssuerName();
  std::string CertSubjectName();
  std::string CertRazaoSocial();
  std::string CertCNPJ();
  TSSLTipoCertificado CertTipo();
  TDadosCertificado& DadosCertificado();
  TListaCertificados& ListaCertificados();
  int HTTPResultCode();
  int InternalErrorCode();

 private:
  void DescarregarSeLido();

  std::unique_ptr<TDFeSSLCryptClass> sslCryptClass_;
  std::unique_ptr<TDFeSSLHttpClass> sslHttpClass_;
  std::unique_ptr<TDFeSSLXmlSignClass> sslXmlSignClass_;
  TSSLCryptLib sslCryptLib_ = cryNone;
  TSSLHttpLib sslHttpLib_ = httpNone;
  TSSLXmlSignLib sslXmlSignLib_ = xsNone;
  TSSLType sslType_ = LT_all;
  TSSLDgst sslDgst_ = dgstSHA1;
  TSSLStoreLocation storeLocation_ = slCurrentUser;
  std::string storeName_ = "My";
  std::string arquivoPFX_;
  std::string dadosPFX_;
  std::string numeroSerie_;
  std::string senha_;
  std::string chaveSenha_;
  std::string proxyHost_, proxyPort_, proxyUser_, proxyPass_;
  int timeOut_ = 5000;
  std::string nameSpaceURI_;
  bool useCertificateHTTP_ = true;
};

}  // namespace dfe
