/*
 * Runs certificate, HTTP and XML-signature work through one facade, TDFeSSL, which keeps the
 * settings and passes each operation on to three replaceable back ends. Choosing a library looks
 * up a maker in a process-wide registry guarded by one mutex; with no maker, a base class is used
 * whose operations mostly throw a "not supported" error. The back ends hold a reference to the
 * facade and read the PFX bytes and password from it, so changing one of those settings unloads a
 * loaded certificate, and the next operation that needs it loads it again. Digests run over a
 * seekable stream, with strings wrapped in place, and the facade turns the raw result into
 * hexadecimal or Base64. The base classes, the password scrambling and the HMAC built on the plain
 * digest are here too.
 */
#include "dfe/DFeSSL.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "dfe/AssinaturaConferida.h"
#include "dfe/DFeCapicom.h"
#include "dfe/DFeHttp.h"
#include "dfe/DFeOpenSSL.h"
#include "dfe/DFeWinCrypt.h"
#include "dfe/XmlSignLibXml2.h"
#include "dfe/XmlSignMsXml.h"
#include "dfe/XmlSignText.h"
#include "dfe/XmlSignXmlSec.h"
#include "fiscal/CodePageUtil.h"
#include "fiscal/DFeException.h"
#include "fiscal/TextUtil.h"
#include "fiscal/Validator.h"
#include "fiscal/XmlText.h"
#include "platform/rtl/Base64.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/Text.h"

namespace dfe {

using fiscal::EZefoDFeException;

// ---------------------------------------------------------------------------------------------
// Registry

namespace {

// One mutex serves the three maps. The constructor fills them without locking, since the object
// cannot be reached before it is complete.
struct Registro {
  std::mutex mutex;
  std::map<TSSLCryptLib, TFabricaCrypt> crypt;
  std::map<TSSLHttpLib, TFabricaHttp> http;
  std::map<TSSLXmlSignLib, TFabricaXmlSign> xmlSign;

  Registro() {
    crypt[cryOpenSSL] = [](TDFeSSL& ssl, TSSLCryptLib) {
      return std::unique_ptr<TDFeSSLCryptClass>(std::make_unique<TDFeOpenSSL>(ssl));
    };
    crypt[cryCapicom] = [](TDFeSSL& ssl, TSSLCryptLib) {
      return std::unique_ptr<TDFeSSLCryptClass>(std::make_unique<TDFeCapicom>(ssl));
    };
    crypt[cryWinCrypt] = [](TDFeSSL& ssl, TSSLCryptLib) {
      return std::unique_ptr<TDFeSSLCryptClass>(std::make_unique<TDFeWinCrypt>(ssl));
    };
    // One maker serves both values, so the library asked for is handed on to the object; the other
    // makers here ignore that argument.
    http[httpWinINet] = http[httpWinHttp] = [](TDFeSSL& ssl, TSSLHttpLib lib) {
      return std::unique_ptr<TDFeSSLHttpClass>(std::make_unique<TDFeHttpWinHttp>(ssl, lib));
    };
    http[httpOpenSSL] = [](TDFeSSL& ssl, TSSLHttpLib) {
      return std::unique_ptr<TDFeSSLHttpClass>(std::make_unique<TDFeHttpOpenSSL>(ssl));
    };
    http[httpIndy] = [](TDFeSSL& ssl, TSSLHttpLib) {
      return std::unique_ptr<TDFeSSLHttpClass>(std::make_unique<TDFeHttpIndy>(ssl));
    };
    xmlSign[xsLibXml2] = [](TDFeSSL& ssl, TSSLXmlSignLib) {
      return std::unique_ptr<TDFeSSLXmlSignClass>(std::make_unique<TDFeSSLXmlSignLibXml2>(ssl));
    };
    xmlSign[xsMsXml] = [](TDFeSSL& ssl, TSSLXmlSignLib) {
      return std::unique_ptr<TDFeSSLXmlSignClass>(std::make_unique<TDFeSSLXmlSignMsXml>(ssl));
    };
    xmlSign[xsMsXmlCapicom] = [](TDFeSSL& ssl, TSSLXmlSignLib) {
      return std::unique_ptr<TDFeSSLXmlSignClass>(
          std::make_unique<TDFeSSLXmlSignMsXmlCapicom>(ssl));
    };
    xmlSign[xsXmlSec] = [](TDFeSSL& ssl, TSSLXmlSignLib) {
      return std::unique_ptr<TDFeSSLXmlSignClass>(std::make_unique<TDFeSSLXmlSignXmlSec>(ssl));
    };
  }
};

// Built on the first call, which C++ makes safe between threads, so a maker can be registered
// during static initialisation of another source file without depending on the order.
Registro& ObterRegistro() {
  static Registro registro;
  return registro;
}

// Replaces the maker of a library and returns the former one, or an empty function if there was
// none. Back ends already created are not touched; the new maker counts from the next creation.
template <typename Mapa, typename Chave, typename Fabrica>
Fabrica Registrar(Mapa& mapa, Chave chave, Fabrica fabrica) {
  std::lock_guard lock(ObterRegistro().mutex);
  Fabrica anterior;
  if (auto it = mapa.find(chave); it != mapa.end()) {
    anterior = std::move(it->second);
    mapa.erase(it);
  }
  // An empty maker is not stored: the entry stays erased and the Criar functions fall back to the
  // base class. Registering the returned maker again restores the earlier state.
  if (fabrica) mapa[chave] = std::move(fabrica);
  return anterior;
}

// Returns a copy of the maker, so that it runs after the lock is released. The mutex is not
// recursive: a maker called under it that registered or looked up another would block itself.
template <typename Mapa, typename Chave>
auto Procurar(Mapa& mapa, Chave chave) {
  std::lock_guard lock(ObterRegistro().mutex);
  auto it = mapa.find(chave);
  return it == mapa.end() ? typename Mapa::mapped_type() : it->second;
}

// The fallback is the base class and not null, so the facade can call its back end without testing
// the pointer; an unsupported operation then fails with a message naming the class.
std::unique_ptr<TDFeSSLCryptClass> CriarCrypt(TDFeSSL& ssl, TSSLCryptLib lib) {
  if (auto fabrica = Procurar(ObterRegistro().crypt, lib)) return fabrica(ssl, lib);
  return std::make_unique<TDFeSSLCryptClass>(ssl);
}

std::unique_ptr<TDFeSSLHttpClass> CriarHttp(TDFeSSL& ssl, TSSLHttpLib lib) {
  if (auto fabrica = Procurar(ObterRegistro().http, lib)) return fabrica(ssl, lib);
  return std::make_unique<TDFeSSLHttpClass>(ssl);
}

std::unique_ptr<TDFeSSLXmlSignClass> CriarXmlSign(TDFeSSL& ssl, TSSLXmlSignLib lib) {
  if (auto fabrica = Procurar(ObterRegistro().xmlSign, lib)) return fabrica(ssl, lib);
  return std::make_unique<TDFeSSLXmlSignClass>(ssl);
}

}  // namespace

TFabricaCrypt RegistrarSSLCryptLib(TSSLCryptLib lib, TFabricaCrypt fabrica) {
  return Registrar(ObterRegistro().crypt, lib, std::move(fabrica));
}

TFabricaHttp RegistrarSSLHttpLib(TSSLHttpLib lib, TFabricaHttp fabrica) {
  return Registrar(ObterRegistro().http, lib, std::move(fabrica));
}

TFabricaXmlSign RegistrarSSLXmlSignLib(TSSLXmlSignLib lib, TFabricaXmlSign fabrica) {
  return Registrar(ObterRegistro().xmlSign, lib, std::move(fabrica));
}

// ---------------------------------------------------------------------------------------------
// Certificate back-end base

TDFeSSLCryptClass::TDFeSSLCryptClass(TDFeSSL& dfeSSL)
    : FpDFeSSL(dfeSSL),
      dadosCertificado_(std::make_unique<TDadosCertificado>()),
      listaCertificados_(std::make_unique<TListaCertificados>()) {}

TDFeSSLCryptClass::~TDFeSSLCryptClass() = default;

// Leaves by exception in every case, which is why the callers below that should return a value end
// without a return statement.
void TDFeSSLCryptClass::NaoSuportado(const std::string& operacao) const {
  throw EZefoDFeException("\"" + operacao + "\" não suportado em: " + ClassName());
}

crypto::TCertContext* TDFeSSLCryptClass::CertContextWinApi() {
  return nullptr;
}

std::string TDFeSSLCryptClass::CertPFXData() {
  return FpDFeSSL.DadosPFX();
}

void TDFeSSLCryptClass::Clear() {
  dadosCertificado_->Clear();
  listaCertificados_->Clear();
}

std::string TDFeSSLCryptClass::CalcHash(std::istream&, TSSLDgst, bool) {
  NaoSuportado("CalcHash");
}

bool TDFeSSLCryptClass::ValidarHash(std::istream&, TSSLDgst, const std::string&, bool) {
  NaoSuportado("ValidarHash");
}

// Reads nothing and just marks the certificate as loaded. With this base class the getters
// therefore return the emptied data instead of failing.
void TDFeSSLCryptClass::CarregarCertificado() {
  certificadoLido_ = true;
}

void TDFeSSLCryptClass::DescarregarCertificado() {
  Clear();
  certificadoLido_ = false;
}

std::string TDFeSSLCryptClass::SelecionarCertificado() {
  NaoSuportado("SelecionarCertificado");
}

void TDFeSSLCryptClass::LerCertificadosStore() {
  NaoSuportado("LerCertificadosStore");
}

bool TDFeSSLCryptClass::CarregarCertificadoPublico(const std::string&) {
  NaoSuportado("CarregarCertificadoPublico");
}

// Looks at the flag alone. A certificate loaded by TDFeOpenSSL::CarregarCertificadoPublico does
// not set it, so this call would then load the configured certificate in its place.
void TDFeSSLCryptClass::CarregarCertificadoSeNecessario() {
  if (!certificadoLido_) CarregarCertificado();
}

// An empty serial number is the sign that no certificate data is present. Testing it before the
// flag lets the getters answer from a public certificate, whose data is filled while the flag
// stays false, instead of replacing it with the signer's.
void TDFeSSLCryptClass::CarregarCertificadoSeSemDados() {
  if (dadosCertificado_->NumeroSerie().empty()) CarregarCertificadoSeNecessario();
}

std::string TDFeSSLCryptClass::CertNumeroSerie() {
  CarregarCertificadoSeSemDados();
  return dadosCertificado_->NumeroSerie();
}

std::string TDFeSSLCryptClass::CertIssuerName() {
  CarregarCertificadoSeSemDados();
  return dadosCertificado_->IssuerName();
}

std::string TDFeSSLCryptClass::CertCertificadora() {
  CarregarCertificadoSeSemDados();
  return dadosCertificado_->Certificadora();
}

rtl::TDateTime TDFeSSLCryptClass::CertDataVenc() {
  CarregarCertificadoSeSemDados();
  return dadosCertificado_->DataVenc();
}

std::string TDFeSSLCryptClass::CertSubjectName() {
  CarregarCertificadoSeSemDados();
  return dadosCertificado_->SubjectName();
}

std::string TDFeSSLCryptClass::CertRazaoSocial() {
  CarregarCertificadoSeSemDados();
  return dadosCertificado_->RazaoSocial();
}

std::string TDFeSSLCryptClass::CertCNPJ() {
  CarregarCertificadoSeSemDados();
  return dadosCertificado_->CNPJ();
}

TSSLTipoCertificado TDFeSSLCryptClass::CertTipo() {
  CarregarCertificadoSeSemDados();
  return dadosCertificado_->Tipo();
}

// ---------------------------------------------------------------------------------------------
// HTTP back-end base

void TDFeSSLHttpClass::NaoImplementado(const std::string& operacao) const {
  throw EZefoDFeException("Método \"" + operacao + "\" não implementado em: " + ClassName());
}

void TDFeSSLHttpClass::ConfigurarHTTP(const std::string&, const std::string&, const std::string&) {
  NaoImplementado("ConfigurarHTTP");
}

std::string TDFeSSLHttpClass::Enviar(const std::string&, const std::string&, const std::string&,
                                     const std::string&) {
  NaoImplementado("Enviar");
}

// ---------------------------------------------------------------------------------------------
// XML-signature back-end base (its text routines live in XmlSignText.cpp)

std::string TDFeSSLXmlSignClass::Assinar(const std::string&, const std::string&, const std::string&,
                                         const std::string&, const std::string&, const std::string&,
                                         const std::string&) {
  throw EZefoDFeException(ClassName() + ".Assinar, não implementado");
}

bool TDFeSSLXmlSignClass::Validar(const std::string&, const std::string&, std::string& MsgErro) {
  MsgErro.clear();
  throw EZefoDFeException("\"Validar\" não suportado em: " + ClassName());
}

bool TDFeSSLXmlSignClass::VerificarAssinatura(const std::string&, std::string&, const std::string&,
                                              const std::string&, const std::string&,
                                              const std::string&, const std::string&) {
  throw EZefoDFeException("\"ValidarAssinatura\" não suportado em: " + ClassName());
}

// ---------------------------------------------------------------------------------------------
// Facade

TDFeSSL::TDFeSSL() {
  Clear();
}

TDFeSSL::~TDFeSSL() {
  if (sslCryptClass_) {
    sslCryptClass_->DescarregarCertificado();
    sslCryptClass_.reset();
  }
  sslHttpClass_.reset();
  sslXmlSignClass_.reset();
}

void TDFeSSL::Clear() {
  // These three values must agree with the base-class objects created at the end of this method:
  // the setters return early when the value is unchanged, so a mismatch would keep the wrong back
  // end in use.
  sslCryptLib_ = cryNone;
  sslHttpLib_ = httpNone;
  sslXmlSignLib_ = xsNone;
  sslType_ = LT_all;
  sslDgst_ = dgstSHA1;
  storeLocation_ = slCurrentUser;
  storeName_ = "My";
  arquivoPFX_.clear();
  dadosPFX_.clear();
  numeroSerie_.clear();
  senha_.clear();
  chaveSenha_.clear();
  proxyHost_.clear();
  proxyPort_.clear();
  proxyUser_.clear();
  proxyPass_.clear();
  timeOut_ = 5000;
  nameSpaceURI_.clear();
  useCertificateHTTP_ = true;

  // The signature back end may refer to the certificate back end through the facade: free it
  // first, and the certificate back end last.
  sslXmlSignClass_.reset();
  sslHttpClass_.reset();
  sslCryptClass_.reset();
  // From here the three pointers are set again, which the forwarding methods rely on when they
  // call through them without a test.
  sslCryptClass_ = std::make_unique<TDFeSSLCryptClass>(*this);
  sslHttpClass_ = std::make_unique<TDFeSSLHttpClass>(*this);
  sslXmlSignClass_ = std::make_unique<TDFeSSLXmlSignClass>(*this);
}

// The PFX bytes, path and password live in the facade, so a new back end starts without a
// certificate and can load it from there on demand. Setting the present value again keeps the back
// end and the certificate it holds, even if another maker was registered meanwhile.
void TDFeSSL::SetSSLCryptLib(TSSLCryptLib value) {
  if (value == sslCryptLib_) return;
  // Made before the old one goes, so that a failing maker leaves a back end in place; the old
  // one releases its handles when destroyed.
  sslCryptClass_ = CriarCrypt(*this, value);
  sslCryptLib_ = value;
}

void TDFeSSL::SetSSLHttpLib(TSSLHttpLib value) {
  if (value == sslHttpLib_) return;
  sslHttpClass_ = CriarHttp(*this, value);
  sslHttpLib_ = value;
}

void TDFeSSL::SetSSLXmlSignLib(TSSLXmlSignLib value) {
  if (value == sslXmlSignLib_) return;
  sslXmlSignClass_ = CriarXmlSign(*this, value);
  sslXmlSignLib_ = value;
}

void TDFeSSL::DescarregarSeLido() {
  if (CertificadoLido()) DescarregarCertificado();
}

// The bytes kept belong to the former path and go with it. Otherwise TDFeOpenSSL, which falls back
// to DadosPFX when the file is missing, would quietly go on with the old certificate instead of
// reporting the new path as not found.
void TDFeSSL::SetArquivoPFX(const std::string& value) {
  if (value == arquivoPFX_) return;
  arquivoPFX_ = value;
  dadosPFX_.clear();
  DescarregarSeLido();
}

// Also called by TDFeOpenSSL::CarregarCertificado with the bytes of the file it has just read.
// That method unloads the certificate before anything else, so the unloading here does nothing in
// the middle of a load.
void TDFeSSL::SetDadosPFX(const std::string& value) {
  if (value == dadosPFX_) return;
  dadosPFX_ = value;
  DescarregarSeLido();
}

// Stored without spaces and in upper case: "0a 1b" becomes "0A1B". The PFX bytes are dropped,
// since they may hold a different certificate from the one now asked for.
void TDFeSSL::SetNumeroSerie(const std::string& value) {
  if (value == numeroSerie_) return;
  numeroSerie_ = rtl::Trim(rtl::UpperCase(rtl::StringReplace(value, " ", "")));
  dadosPFX_.clear();
  DescarregarSeLido();
}

std::string LerArquivoPFX(const std::string& arquivo) {
  std::ifstream in(arquivo, std::ios::binary);
  if (!in) throw rtl::EInOutError("Cannot open file \"" + arquivo + "\"");
  // Read up to one byte past the limit: a file chosen by mistake (a backup, a disk image) would
  // otherwise be held in memory several times over.
  std::string dados(kTamanhoMaximoPFX + 1, '\0');
  in.read(dados.data(), static_cast<std::streamsize>(dados.size()));
  // A read that fails (a folder, a bad sector) is no shorter certificate.
  if (in.bad()) throw rtl::EInOutError("Cannot read file \"" + arquivo + "\"");
  // A file shorter than the buffer ends the read with the end-of-file and fail bits but not the
  // bad bit, so it passes the test above, and the count read gives its true length.
  dados.resize(static_cast<size_t>(in.gcount()));
  // A file of exactly the limit is accepted. The one extra byte requested is what tells it from a
  // longer one, without asking for the file's size.
  if (dados.size() > kTamanhoMaximoPFX)
    throw EZefoDFeException("Erro ao ler informações do Certificado.\r\nArquivo: " + arquivo +
                            " é grande demais para um certificado");
  return dados;
}

// Scrambles the password under a new key and returns true, or returns false and leaves both
// outputs alone when the same password is already stored. Sameness is found by scrambling the new
// text with the old key and comparing. With an empty key, as after Clear(), even an empty password
// is stored and counts as a change.
bool GuardarSenha(const std::string& senha, std::string& embaralhada, std::string& chave) {
  if (!chave.empty() && fiscal::EmbaralharComChave(senha, chave) == embaralhada) return false;
  rtl::TimeParts t = rtl::DecodeTime(rtl::Now());
  char texto[16];
  // The key is the time of day in nine digits: 14:05:09.037 gives "140509037".
  std::snprintf(texto, sizeof texto, "%02d%02d%02d%03d", t.hour, t.min, t.sec, t.msec);
  chave = texto;
  embaralhada = fiscal::EmbaralharComChave(senha, chave);
  return true;
}

// Applies the same function that scrambled the password, so EmbaralharComChave has to be its own
// inverse for a given key. The result is the readable password, made anew on each call.
std::string TDFeSSL::Senha() const {
  return fiscal::EmbaralharComChave(senha_, chaveSenha_);
}

// The same password set again keeps the certificate loaded, which spares the key derivations of
// another PFX reading.
void TDFeSSL::SetSenha(const std::string& value) {
  if (!GuardarSenha(value, senha_, chaveSenha_)) return;
  DescarregarSeLido();
}

// Takes a pair already made by GuardarSenha; the two belong together, as the text can be read back
// only with its own key. Unlike SetSenha, this compares nothing and leaves a loaded certificate
// loaded.
void TDFeSSL::DefinirSenhaEmbaralhada(std::string embaralhada, std::string chave) {
  senha_ = std::move(embaralhada);
  chaveSenha_ = std::move(chave);
}

// Notes the UTF-8 declaration, gives the AntesDeAssinar handler the chance to sign, and otherwise
// has the back end sign and puts the declaration back.
std::string TDFeSSL::Assinar(const std::string& ConteudoXML, const std::string& docElement,
                             const std::string& infElement, const std::string& SignatureNode,
                             const std::string& SelectionNamespaces, const std::string& IdSignature,
                             const std::string& IdAttr) {
  std::string declaracao;
  if (fiscal::DeclaraUTF8(ConteudoXML)) {
    // The back ends sign the text without its line breaks; the declaration put back loses
    // them too, or the signed text would not come out in one line.
    declaracao = fiscal::ExtrairDeclaracaoXML(ConteudoXML);
    RemoverQuebrasDeLinha(declaracao);
  }

  // The handler works on a copy, and a difference from the input is how it reports that it signed.
  // That text is returned as it is: the back end is not called and the declaration is not
  // restored.
  if (AntesDeAssinar) {
    std::string texto = ConteudoXML;
    AntesDeAssinar(texto, docElement, infElement, SignatureNode, SelectionNamespaces, IdSignature);
    // A handler that changed the text has signed it itself.
    if (texto != ConteudoXML) return texto;
  }

  std::string assinado = sslXmlSignClass_->Assinar(
      ConteudoXML, docElement, infElement, SignatureNode, SelectionNamespaces, IdSignature, IdAttr);
  // Three outcomes: a signed text without a declaration gets the original one in front, one with a
  // different declaration has it replaced in place, and one with the same declaration is left
  // alone. If the input did not declare UTF-8, nothing is changed.
  if (!declaracao.empty()) {
    std::string propria = fiscal::ExtrairDeclaracaoXML(assinado);
    if (propria.empty()) {
      assinado = declaracao + assinado;
    } else if (propria != declaracao) {
      assinado.replace(assinado.find(propria), propria.size(), declaracao);
    }
  }
  return assinado;
}

std::string TDFeSSL::Enviar(const std::string& ConteudoXML, const std::string& AURL,
                            const std::string& ASoapAction, const std::string& AMimeType) {
  // Loaded before the transmission starts, so a wrong password or missing file is reported as a
  // certificate error and nothing is sent.
  if (useCertificateHTTP_) CarregarCertificadoSeNecessario();
  std::string mime = AMimeType.empty() ? "application/soap+xml; charset=utf-8" : AMimeType;
  return sslHttpClass_->Enviar(ConteudoXML, AURL, ASoapAction, mime);
}

bool TDFeSSL::Validar(const std::string& ConteudoXML, const std::string& ArqSchema,
                      std::string& MsgErro) {
  if (ArqSchema.empty()) throw EZefoDFeException("Arquivo de Schema não especificado");
  std::error_code ec;
  // The error_code overload returns false instead of throwing, so a folder, a missing file and a
  // path that cannot be examined all end in the same message.
  if (!std::filesystem::is_regular_file(ArqSchema, ec))
    throw EZefoDFeException("Arquivo \r\n" + ArqSchema + "\r\nNão encontrado");
  return sslXmlSignClass_->Validar(ConteudoXML, ArqSchema, MsgErro);
}

bool TDFeSSL::VerificarAssinatura(const std::string& ConteudoXML, std::string& MsgErro,
                                  const std::string& infElement, const std::string& SignatureNode,
                                  const std::string& SelectionNamespaces,
                                  const std::string& IdSignature, const std::string& IdAttr) {
  MsgErro.clear();
  // An answer carrying processed events is verified document by document.
  std::vector<TParteAssinada> partes;
  // The message returned reports failure; an empty one with no parts means that the text is
  // verified as a single document.
  MsgErro = PartesAssinadas(ConteudoXML, infElement, partes);
  if (!MsgErro.empty()) return false;
  if (partes.empty())
    return sslXmlSignClass_->VerificarAssinatura(ConteudoXML, MsgErro, infElement, SignatureNode,
                                                 SelectionNamespaces, IdSignature, IdAttr);
  // Each part is checked with its own element name. The first one that fails ends the loop, so
  // MsgErro keeps what the back end wrote for that part, and true means that every part passed.
  for (const TParteAssinada& p : partes)
    if (!sslXmlSignClass_->VerificarAssinatura(p.texto, MsgErro, p.infElement, SignatureNode,
                                               SelectionNamespaces, IdSignature, IdAttr))
      return false;
  return true;
}

namespace {

// A stream over a byte string without a copy of it: signers digest texts of several kilobytes
// per document, twice per signature and twice per verification.
class TFluxoDeTexto : public std::streambuf {
 public:
  // The whole text becomes the read area, so reading past it meets the inherited underflow, which
  // reports the end. The text is not owned and must outlive this object.
  explicit TFluxoDeTexto(std::string_view texto) {
    char* inicio = const_cast<char*>(texto.data());  // only ever read
    setg(inicio, inicio, inicio + texto.size());
  }

 protected:
  // The inherited version refuses every seek. Without this one VerificarStream would get -1 as the
  // size and reject any string as empty, and a back end could not return to the start. For a text
  // of 100 bytes, offset 0 from the end gives position 100, which is the size.
  pos_type seekoff(off_type deslocamento, std::ios_base::seekdir de,
                   std::ios_base::openmode) override {
    char* base = de == std::ios_base::beg ? eback() : de == std::ios_base::cur ? gptr() : egptr();
    const off_type alvo = (base - eback()) + deslocamento;
    // The position just past the last byte is allowed, as it is the one that measures the size.
    if (alvo < 0 || alvo > egptr() - eback()) return pos_type(off_type(-1));
    setg(eback(), eback() + alvo, egptr());
    return pos_type(alvo);
  }
  pos_type seekpos(pos_type posicao, std::ios_base::openmode modo) override {
    return seekoff(off_type(posicao), std::ios_base::beg, modo);
  }
};

// Accepts a stream with at least one byte and leaves it at its start. The state is cleared first
// because a stream already read to its end would refuse to seek.
void VerificarStream(std::istream* stream) {
  if (stream == nullptr) throw EZefoDFeException("Stream inválido");
  stream->clear();
  stream->seekg(0, std::ios::end);
  std::streamoff tamanho = stream->tellg();
  stream->seekg(0, std::ios::beg);
  // A stream that cannot seek reports -1 and is refused here together with an empty one.
  if (tamanho <= 0) throw EZefoDFeException("Stream vazio");
}

}  // namespace

// The back end returns raw bytes, the digest or, with Assina, the signature, and the output form
// is applied here, so back ends need not know about it.
std::string TDFeSSL::CalcHash(std::istream* AStream, TSSLDgst Digest, TSSLHashOutput ModoSaida,
                              bool Assina) {
  VerificarStream(AStream);
  std::string bruto = sslCryptClass_->CalcHash(*AStream, Digest, Assina);
  switch (ModoSaida) {
    case outHexa:
      return fiscal::BinarioParaHex(bruto);
    case outBase64:
      return rtl::Trim(rtl::CodificarBase64(bruto));
    case outBinary:
      break;
  }
  return bruto;
}

std::string TDFeSSL::CalcHash(const std::string& AString, TSSLDgst Digest, TSSLHashOutput ModoSaida,
                              bool Assina) {
  // The stream refers to AString directly and lives no longer than this call. An empty string is
  // refused by VerificarStream, so no digest of an empty text comes out of here.
  TFluxoDeTexto fluxo(AString);
  std::istream stream(&fluxo);
  return CalcHash(&stream, Digest, ModoSaida, Assina);
}

std::string TDFeSSL::CalcHash(const rtl::TStringList& AStringList, TSSLDgst Digest,
                              TSSLHashOutput ModoSaida, bool Assina) {
  return CalcHash(AStringList.Text(), Digest, ModoSaida, Assina);
}

std::string TDFeSSL::CalcHashArquivo(const std::string& NomeArquivo, TSSLDgst Digest,
                                     TSSLHashOutput ModoSaida, bool Assina) {
  std::ifstream arquivo(NomeArquivo, std::ios::binary);
  if (!arquivo) throw rtl::EInOutError("Cannot open file \"" + NomeArquivo + "\"");
  try {
    return CalcHash(&arquivo, Digest, ModoSaida, Assina);
  } catch (const rtl::EInOutError&) {
    // The file's own reading failed (a folder, a bad sector), not the certificate's loading.
    if (!arquivo.bad()) throw;
    // The error raised while digesting does not say which file was being read, so it is replaced
    // by one that does.
    throw rtl::EInOutError("Cannot read file \"" + NomeArquivo + "\"");
  }
}

bool TDFeSSL::ValidarHash(std::istream* AStream, TSSLDgst Digest, const std::string& Hash,
                          bool Assinado) {
  VerificarStream(AStream);
  if (Hash.empty()) throw EZefoDFeException("Hash vazio");
  // Hash goes on as given. For an unsigned check TDFeOpenSSL looks for the raw digest bytes in it,
  // so the caller passes the binary form, as outBinary produces it, and not hexadecimal or Base64
  // text.
  return sslCryptClass_->ValidarHash(*AStream, Digest, Hash, Assinado);
}

bool TDFeSSL::ValidarHash(const std::string& AString, TSSLDgst Digest, const std::string& Hash,
                          bool Assinado) {
  TFluxoDeTexto fluxo(AString);
  std::istream stream(&fluxo);
  return ValidarHash(&stream, Digest, Hash, Assinado);
}

bool TDFeSSL::ValidarHash(const rtl::TStringList& AStringList, TSSLDgst Digest,
                          const std::string& Hash, bool Assinado) {
  return ValidarHash(AStringList.Text(), Digest, Hash, Assinado);
}

// Computes H(outer pad + H(inner pad + message)) and returns it as raw bytes. The digests are
// taken unsigned, so no private key is needed.
std::string TDFeSSL::CalcHMAC(const std::string& BinaryString, const std::string& AKey,
                              TSSLDgst Digest) {
  // The pad length is the digest's block length (RFC 2104).
  size_t bloco = 64;
  if (Digest == dgstSHA512) bloco = 128;
  if (Digest == dgstMD2) bloco = 16;

  std::string chave = AKey;
  // A key longer than a block is replaced by its digest, so that the loop below stays within the
  // pads. A key of exactly one block is used as it is.
  if (chave.size() > bloco) chave = CalcHash(chave, Digest, outBinary, false);

  std::string interno(bloco, '\x36');
  std::string externo(bloco, '\x5C');
  // Bytes beyond the key keep the bare pad value, which equals padding the key with zeros. With
  // SHA-1 and a 20-byte key, positions 0 to 19 are mixed and 20 to 63 stay 0x36 and 0x5C.
  for (size_t i = 0; i < chave.size(); ++i) {
    interno[i] = static_cast<char>(interno[i] ^ chave[i]);
    externo[i] = static_cast<char>(externo[i] ^ chave[i]);
  }
  // The pad in front means the text digested has at least one block, so an empty message works
  // here although CalcHash refuses an empty string.
  std::string resumoInterno = CalcHash(interno + BinaryString, Digest, outBinary, false);
  return CalcHash(externo + resumoInterno, Digest, outBinary, false);
}

void TDFeSSL::CarregarCertificado() {
  sslCryptClass_->CarregarCertificado();
}

void TDFeSSL::CarregarCertificadoSeNecessario() {
  sslCryptClass_->CarregarCertificadoSeNecessario();
}

void TDFeSSL::DescarregarCertificado() {
  // The pointer is null for a moment inside Clear(), between freeing the old back end and making
  // the new one; CertificadoLido() tests it too.
  if (sslCryptClass_) sslCryptClass_->DescarregarCertificado();
}

void TDFeSSL::LerCertificadosStore() {
  sslCryptClass_->LerCertificadosStore();
}

std::string TDFeSSL::SelecionarCertificado() {
  std::string numero = sslCryptClass_->SelecionarCertificado();
  // An empty number means that nothing was selected and nothing is loaded. Otherwise the
  // certificate is loaded at once, so a failure shows up at the selection and not at the first
  // signature.
  if (!numero.empty()) CarregarCertificado();
  return numero;
}

bool TDFeSSL::CarregarCertificadoPublico(const std::string& DadosX509Base64) {
  // Unloads before looking at the text, so a false result does not leave the previous certificate
  // in use. The signer's certificate is gone as well and is loaded again at the next signature.
  DescarregarCertificado();
  if (DadosX509Base64.empty()) return false;
  return sslCryptClass_->CarregarCertificadoPublico(DadosX509Base64);
}

// Compares the document's CNPJ with the certificate's and throws when they belong to different
// companies. It returns without checking when either does not have 14 digits, as with a person's
// CPF of 11. Reading the certificate's number may load the certificate, and so fail for that
// reason.
void TDFeSSL::ValidarCNPJCertificado(const std::string& CNPJDocumento) {
  std::string documento = fiscal::ExtrairDigitos(CNPJDocumento);
  if (documento.size() != 14) return;
  std::string certificado = fiscal::ExtrairDigitos(CertCNPJ());
  if (certificado.size() != 14) return;
  std::string erro = fiscal::MensagemValidacaoCNPJ(documento);
  if (!erro.empty()) throw EZefoDFeException("Erro CNPJ Documento: " + erro);
  // The first eight digits identify the company and the next four the branch, so a head office's
  // certificate serves its branches: 12345678000195 and 12345678000276 match on 12345678.
  if (documento.compare(0, 8, certificado, 0, 8) != 0)
    throw EZefoDFeException("O CNPJ do Documento é diferente do CNPJ do Certificado Digital");
}

bool TDFeSSL::CertificadoLido() const {
  return sslCryptClass_ ? sslCryptClass_->CertificadoLido() : false;
}

// Null with a back end that keeps the base implementation, even though the certificate was loaded,
// so callers have to test the result.
crypto::TCertContext* TDFeSSL::CertContextWinApi() {
  CarregarCertificadoSeNecessario();
  return sslCryptClass_->CertContextWinApi();
}

// Like the other certificate getters below, this may load the certificate when no data is present,
// and can therefore throw.
std::string TDFeSSL::CertNumeroSerie() {
  return sslCryptClass_->CertNumeroSerie();
}
rtl::TDateTime TDFeSSL::CertDataVenc() {
  return sslCryptClass_->CertDataVenc();
}
// Depends on the back end and not on a certificate, so nothing is loaded. Callers need it to know
// how to read CertDataVenc().
bool TDFeSSL::CertDataVencEmUTC() const {
  return sslCryptClass_->DataVencEmUTC();
}
std::string TDFeSSL::CertCertificadora() {
  return sslCryptClass_->CertCertificadora();
}
std::string TDFeSSL::CertIssuerName() {
  return sslCryptClass_->CertIssuerName();
}
std::string TDFeSSL::CertSubjectName() {
  return sslCryptClass_->CertSubjectName();
}
std::string TDFeSSL::CertRazaoSocial() {
  return sslCryptClass_->CertRazaoSocial();
}
std::string TDFeSSL::CertCNPJ() {
  return sslCryptClass_->CertCNPJ();
}
TSSLTipoCertificado TDFeSSL::CertTipo() {
  return sslCryptClass_->CertTipo();
}
// The reference comes from the current back end: do not keep it across SetSSLCryptLib or Clear(),
// which replace that object.
TDadosCertificado& TDFeSSL::DadosCertificado() {
  return sslCryptClass_->DadosCertificado();
}
TListaCertificados& TDFeSSL::ListaCertificados() {
  return sslCryptClass_->ListaCertificados();
}
int TDFeSSL::HTTPResultCode() {
  return sslHttpClass_->HTTPResultCode();
}
int TDFeSSL::InternalErrorCode() {
  return sslHttpClass_->InternalErrorCode();
}

}  // namespace dfe
