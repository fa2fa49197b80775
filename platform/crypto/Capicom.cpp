/*
 * Gives the store layer's certificates an object interface that raises instead of returning
 * failure. The layer below answers null or false and leaves a code in UltimoErro, which is turned
 * here into an EComErro. Control runs from an opened store, through the collection it returns, to
 * one certificate and its extensions or key information; a PFX file leads straight to a
 * certificate. Certificates and collections share the underlying contexts by shared pointer, so
 * they stay usable after the store is closed.
 */
#include "platform/crypto/Capicom.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/crypto/Interacao.h"
#include "platform/crypto/UltimoErro.h"

namespace crypto::capicom {

namespace {

// Result codes of the COM library's failures.
constexpr uint32_t kSemChavePrivada = 0x80880231;
constexpr uint32_t kIndiceInvalido = 0x80070057;
constexpr uint32_t kNaoInicializado = 0x80880220;

// The separator goes before each byte but the first, so 0x0C 0xA1 gives "0c a1" with no trailing
// space.
std::string HexaMinusculo(std::string_view bytes) {
  static const char* const kDigitos = "0123456789abcdef";
  std::string texto;
  for (unsigned char c : bytes) {
    if (!texto.empty()) texto += ' ';
    texto += kDigitos[c >> 4];
    texto += kDigitos[c & 15];
  }
  return texto;
}

std::string Oid(const ASN1_OBJECT* objeto) {
  char texto[128];
  // The last argument asks for the dotted number even when OpenSSL knows a name. The call returns
  // the full length needed, so 128 or more means a cut identifier, and an empty text is returned
  // instead.
  int n = OBJ_obj2txt(texto, sizeof texto, objeto, 1);
  return n > 0 && static_cast<size_t>(n) < sizeof texto ? std::string(texto) : std::string();
}

// The subject alternative name one entry a line, as the COM library formats it.
std::string FormatarNomeAlternativo(X509_EXTENSION* extensao) {
  using NomesPtr = rtl::CHandle<GENERAL_NAMES, GENERAL_NAMES_free>;
  NomesPtr nomes(static_cast<GENERAL_NAMES*>(X509V3_EXT_d2i(extensao)));
  if (!nomes) return "";
  std::string texto;
  for (int i = 0; i < sk_GENERAL_NAME_num(nomes.get()); ++i) {
    const GENERAL_NAME* nome = sk_GENERAL_NAME_value(nomes.get(), i);
    switch (nome->type) {
      case GEN_OTHERNAME: {
        unsigned char* der = nullptr;
        // The encoding includes the value's own tag and length: a UTF8String "AB" is shown as "0c
        // 02 41 42".
        int n = i2d_ASN1_TYPE(nome->d.otherName->value, &der);
        std::string valor = n > 0 ? std::string(reinterpret_cast<char*>(der), n) : "";
        OPENSSL_free(der);
        texto += "Other Name:\r\n     " + Oid(nome->d.otherName->type_id) + "=" +
                 HexaMinusculo(valor) + "\r\n";
        break;
      }
      case GEN_EMAIL:
      case GEN_DNS:
      case GEN_URI: {
        const ASN1_IA5STRING* s = nome->d.ia5;
        std::string valor(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                          static_cast<size_t>(ASN1_STRING_length(s)));
        texto += std::string(nome->type == GEN_EMAIL ? "RFC822 Name="
                             : nome->type == GEN_DNS ? "DNS Name="
                                                     : "URL=") +
                 valor + "\r\n";
        break;
      }
      default:
        texto += "Unknown Name\r\n";
        break;
    }
  }
  return texto;
}

// Any other extension as OpenSSL prints it, else its bytes in hexadecimal.
std::string FormatarExtensao(X509_EXTENSION* extensao) {
  // Returned as it is, because each entry of the alternative name already ends its own line.
  if (OBJ_obj2nid(X509_EXTENSION_get_object(extensao)) == NID_subject_alt_name)
    return FormatarNomeAlternativo(extensao);
  rtl::CHandle<BIO, BIO_free> bio(BIO_new(BIO_s_mem()));
  std::string texto;
  if (bio && X509V3_EXT_print(bio.get(), extensao, 0, 0) == 1) {
    char* dados = nullptr;
    long n = BIO_get_mem_data(bio.get(), &dados);
    if (n > 0) texto.assign(dados, static_cast<size_t>(n));
  }
  // A refused print leaves errors in the thread's OpenSSL queue, where a later call could take
  // them for its own.
  ERR_clear_error();
  if (texto.empty()) {
    const ASN1_OCTET_STRING* v = X509_EXTENSION_get_data(extensao);
    texto = HexaMinusculo(std::string_view(reinterpret_cast<const char*>(ASN1_STRING_get0_data(v)),
                                           static_cast<size_t>(ASN1_STRING_length(v))));
  }
  return texto + "\r\n";
}

}  // namespace

EComErro::EComErro(uint32_t codigo, const std::string& operacao)
    : rtl::Exception(operacao + ": erro COM " + ErroComoHexa(codigo)), codigo_(codigo) {}

std::string TExtension::Format(bool multilinha) const {
  if (multilinha) return texto_;
  // One line: the entries separated by ", ".
  std::string linha;
  std::istringstream in(texto_);
  // getline cuts at the line feed, so the carriage return and the indentation are removed by hand
  // and blank lines dropped: "DNS Name=a\r\nDNS Name=b\r\n" becomes "DNS Name=a, DNS Name=b".
  for (std::string parte; std::getline(in, parte);) {
    if (!parte.empty() && parte.back() == '\r') parte.pop_back();
    size_t inicio = parte.find_first_not_of(' ');
    if (inicio == std::string::npos) continue;
    if (!linha.empty()) linha += ", ";
    linha += parte.substr(inicio);
  }
  return linha;
}

// Both storage arguments are ignored. The certificate already held is replaced only on success, so
// a failed load leaves it in place.
void TCertificate::Load(const std::string& arquivo, const std::string& senha, int, int) {
  std::error_code ec;
  auto tamanho = std::filesystem::file_size(arquivo, ec);
  if (ec) throw EComErro(0x80070002, "Certificate.Load");
  // A file far larger than any certificate (a backup, a disk image) is not read: it holds no
  // PFX, which is what its bytes would have said.
  if (tamanho > kMaxTamanhoEntrada) throw EComErro(erro::kDadosInvalidos, "Certificate.Load");
  std::ifstream in(arquivo, std::ios::binary);
  std::ostringstream dados;
  dados << in.rdbuf();
  auto store = PFXImportCertStore(dados.str(), senha, true);
  if (!store) throw EComErro(UltimoErro(), "Certificate.Load");
  for (const auto& c : store->Certificados()) {
    if (c->TemChavePrivada()) {
      contexto_ = c;
      return;
    }
  }
  // Reached for a file with certificates but no matching key, and for one with a key but no
  // certificate, which the import returns as an empty store rather than null.
  throw EComErro(kSemChavePrivada, "Certificate.Load");
}

const TCertContext& TCertificate::Exigir() const {
  if (!contexto_) throw EComErro(kNaoInicializado, "Certificate");
  return *contexto_;
}

std::string TCertificate::SerialNumber() const {
  return HexaMaiusculo(Exigir().SerieBytes());
}

std::string TCertificate::SubjectName() const {
  return NomeComoTexto(X509_get_subject_name(Exigir().Certificado()));
}

std::string TCertificate::IssuerName() const {
  return NomeComoTexto(X509_get_issuer_name(Exigir().Certificado()));
}

rtl::TDateTime TCertificate::ValidToDate() const {
  return FimDaValidadeLocal(Exigir().Certificado());
}

bool TCertificate::HasPrivateKey() const {
  return Exigir().TemChavePrivada();
}

TPrivateKey TCertificate::PrivateKey() const {
  const TCertContext& c = Exigir();
  if (!c.TemChavePrivada()) throw EComErro(kSemChavePrivada, "Certificate.PrivateKey");
  // Carries the provider and container names, not the key itself; AbrirChaveDoRecipiente finds the
  // key from them.
  return TPrivateKey(c.InfoProvedor(), c.ChaveEmHardware());
}

std::vector<TExtension> TCertificate::Extensions() const {
  X509* x = Exigir().Certificado();
  std::vector<TExtension> extensoes;
  for (int i = 0; i < X509_get_ext_count(x); ++i) {
    X509_EXTENSION* e = X509_get_ext(x, i);
    const ASN1_OCTET_STRING* v = X509_EXTENSION_get_data(e);
    extensoes.emplace_back(Oid(X509_EXTENSION_get_object(e)),
                           std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(v)),
                                       static_cast<size_t>(ASN1_STRING_length(v))),
                           FormatarExtensao(e));
  }
  return extensoes;
}

TCertificate TCertificates::Item(int indice) const {
  // Callers count from 1: with three items, 1 to 3 map to positions 0 to 2, while 0 and 4 raise.
  // An empty collection raises for every index.
  if (indice < 1 || indice > Count()) throw EComErro(kIndiceInvalido, "Certificates.Item");
  return TCertificate(itens_[static_cast<size_t>(indice - 1)]);
}

TCertificates TCertificates::Select(const std::string& titulo, const std::string& texto,
                                    bool) const {
  // Without a registered chooser the result is the same empty collection as after a cancel. The
  // flag for several choices is ignored, so at most one certificate comes back.
  ISeletorCertificado* seletor = SeletorCertificado();
  TCertContextPtr escolhido = seletor ? seletor->Selecionar(itens_, titulo, texto) : nullptr;
  return escolhido ? TCertificates({escolhido}) : TCertificates();
}

void TStore::Open(int local, const std::string& nome, int modo) {
  if (local < kStoreMemoria || local > kStoreSmartCard)
    throw EComErro(kIndiceInvalido, "Store.Open");
  // Any mode other than kAbrirSomenteLeitura opens for writing. The assignment comes before the
  // check, so a failed open here also drops a store opened earlier.
  store_ =
      TCertStore::AbrirSistema(static_cast<TLocalStore>(local), nome, modo == kAbrirSomenteLeitura);
  if (!store_) throw EComErro(UltimoErro(), "Store.Open");
}

TCertificates TStore::Certificates() const {
  if (!store_) throw EComErro(kNaoInicializado, "Store.Certificates");
  return TCertificates(store_->Certificados());
}

void TStore::Add(const TCertificate& certificado) {
  if (!store_ || !certificado.Carregado()) throw EComErro(kNaoInicializado, "Store.Add");
  // A store kept in a folder refuses a certificate whose key is on a token, as it cannot hold that
  // key.
  if (!store_->Adicionar(certificado.Contexto())) throw EComErro(UltimoErro(), "Store.Add");
}

void TStore::Close() {
  store_.reset();
}

}  // namespace crypto::capicom
