#include "platform/crypto/CertStore.h"

#include <openssl/err.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <limits>

#include "platform/crypto/OpenSSLInit.h"
#include "platform/crypto/Pkcs11.h"
#include "platform/crypto/UltimoErro.h"
#include "platform/rtl/DataRoot.h"
#include "platform/rtl/ReplacementFile.h"
#include "platform/rtl/TextView.h"

namespace crypto {

namespace fs = std::filesystem;

namespace {

constexpr const char* kExtensaoEntrada = ".pfx";
constexpr const char* kExtensaoNaoExportavel = ".naoexportavel";
constexpr size_t kMaxNomeStore = 64;

std::string Minusculas(std::string texto) {
  for (char& c : texto) c = rtl::AsciiLower(c);
  return texto;
}

bool NomeDeStoreValido(const std::string& nome) {
  if (nome.empty() || nome.size() > kMaxNomeStore || nome == "." || nome == "..") return false;
  return std::all_of(nome.begin(), nome.end(), [](char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return u >= 32 && u != 127 && c != '/' && c != '\\';
  });
}

// The folder of a store: an existing one whose name matches ignoring case (store names are
// case-insensitive), else the name as given.
std::string PastaDoStore(TLocalStore local, const std::string& nome) {
  fs::path base = fs::path(PastaDosStores()) /
                  (local == TLocalStore::MaquinaLocal ? "LocalMachine" : "CurrentUser");
  std::error_code ec;
  const std::string procurado = Minusculas(nome);
  for (fs::directory_iterator it(base, ec), fim; !ec && it != fim; it.increment(ec)) {
    if (Minusculas(it->path().filename().string()) == procurado) return it->path().string();
  }
  return (base / nome).string();
}

bool CriarPastaPrivada(const fs::path& pasta) {
  std::error_code ec;
  fs::create_directories(pasta, ec);
  if (ec) return false;
  // Readable by the user alone, as the folders that hold keys must be.
  for (const fs::path& p : {fs::path(PastaDosStores()), pasta.parent_path(), pasta})
    ::chmod(p.c_str(), 0700);
  return true;
}

// A regular file of at most kMaxTamanhoEntrada bytes; false otherwise.
bool LerEntrada(const fs::path& arquivo, std::string& dados) {
  std::error_code ec;
  auto estado = fs::symlink_status(arquivo, ec);
  if (ec || !fs::is_regular_file(estado)) return false;
  auto tamanho = fs::file_size(arquivo, ec);
  if (ec || tamanho > kMaxTamanhoEntrada) return false;
  std::ifstream in(arquivo, std::ios::binary);
  if (!in) return false;
  dados.assign(static_cast<size_t>(tamanho), '\0');
  in.read(dados.data(), static_cast<std::streamsize>(tamanho));
  return static_cast<size_t>(in.gcount()) == tamanho;
}

// The entry replaces an earlier one only once it is whole and on the disk. The new file gets a
// name no other program writing the same entry at once can take (each writes its own and the
// last rename wins), and is never written through a link planted under the entry's name (a link
// there is replaced, not followed). The entry is the user's alone, whatever the earlier one was.
bool GravarPrivado(const fs::path& arquivo, const std::string& dados) {
  rtl::TReplacementFile novo(arquivo.string(), rtl::TTargetLink::Replace);
  if (!novo.Create()) return false;
  const int fd = novo.Descriptor();
  return fd >= 0 && ::fchmod(fd, 0600) == 0 && novo.Write(dados) && novo.Commit();
}

X509* MaisUma(X509* x) {
  X509_up_ref(x);
  return x;
}

// PKCS#12 bytes of one certificate, its key (may be null) and further certificates.
bool CriarPKCS12(const std::string& senha, EVP_PKEY* chave, X509* certificado,
                 const std::vector<X509*>& outros, std::string& saida) {
  IniciarOpenSSL();
  rtl::CHandle<STACK_OF(X509), [](STACK_OF(X509) * p) { sk_X509_free(p); }> pilha(
      sk_X509_new_null());
  if (!pilha) return false;
  for (X509* x : outros) sk_X509_push(pilha.get(), x);
  rtl::CHandle<PKCS12, PKCS12_free> p12(
      PKCS12_create(senha.c_str(), nullptr, chave, certificado, pilha.get(), 0, 0, 0, 0, 0));
  if (!p12) {
    ERR_clear_error();
    return false;
  }
  unsigned char* der = nullptr;
  int n = i2d_PKCS12(p12.get(), &der);
  if (n <= 0) return false;
  saida.assign(reinterpret_cast<const char*>(der), static_cast<size_t>(n));
  OPENSSL_free(der);
  return true;
}

// The PKCS#12 file as a context: its key with its certificate, or, in a file whose key (if
// any) no certificate goes with, the first certificate without a key; the others are its chain.
// SemCertificado for a file of a key alone.
TResultadoPKCS12 LerContexto(std::string_view dados, const std::string& senha,
                             TDadosContexto& contexto) {
  TResultadoPKCS12 r =
      LerPKCS12(dados, senha, contexto.chave, contexto.certificado, &contexto.cadeia);
  if (r == TResultadoPKCS12::SemCertificado) {
    // A key without its certificate cannot be used or even named.
    contexto.chave.reset();
    if (!contexto.cadeia.empty()) {
      contexto.certificado = std::move(contexto.cadeia.front());
      contexto.cadeia.erase(contexto.cadeia.begin());
      r = TResultadoPKCS12::Lido;
    }
  }
  return r;
}

bool MesmoCertificado(const TCertContext& a, const TCertContext& b) {
  return X509_cmp(a.Certificado(), b.Certificado()) == 0;
}

}  // namespace

std::string PastaDosStores() {
  return rtl::PastaDeDados() + "certificados/";
}

TCertStore::TCertStore(TLocalStore local, std::string nome, std::string pasta, bool somenteLeitura)
    : local_(local),
      nome_(std::move(nome)),
      pasta_(std::move(pasta)),
      somenteLeitura_(somenteLeitura) {}

std::unique_ptr<TCertStore> TCertStore::CriarMemoria(std::string nome) {
  return std::unique_ptr<TCertStore>(
      new TCertStore(TLocalStore::Memoria, std::move(nome), "", false));
}

std::unique_ptr<TCertStore> TCertStore::AbrirSistema(TLocalStore local, const std::string& nome,
                                                     bool somenteLeitura) {
  switch (local) {
    case TLocalStore::Memoria:
      return CriarMemoria(nome);
    case TLocalStore::ActiveDirectory:
      DefinirUltimoErro(erro::kNaoSuportado);
      return nullptr;
    case TLocalStore::SmartCard: {
      std::unique_ptr<TCertStore> store(new TCertStore(local, nome, "", true));
      store->certificados_ = CertificadosDosTokens();
      return store;
    }
    case TLocalStore::MaquinaLocal:
    case TLocalStore::UsuarioAtual:
      break;
    default:
      DefinirUltimoErro(erro::kArgumentoInvalido);
      return nullptr;
  }
  if (!NomeDeStoreValido(nome)) {
    DefinirUltimoErro(erro::kArgumentoInvalido);
    return nullptr;
  }
  const fs::path pasta = PastaDoStore(local, nome);
  if (!somenteLeitura && !CriarPastaPrivada(pasta)) {
    DefinirUltimoErro(erro::kAcessoNegado);
    return nullptr;
  }
  std::unique_ptr<TCertStore> store(new TCertStore(local, nome, pasta.string(), somenteLeitura));

  std::vector<fs::path> entradas;
  std::error_code ec;
  for (fs::directory_iterator it(pasta, ec), fim; !ec && it != fim; it.increment(ec)) {
    if (it->path().extension() != kExtensaoEntrada) continue;
    entradas.push_back(it->path());
    if (entradas.size() >= kMaxEntradasStore) break;
  }
  std::sort(entradas.begin(), entradas.end());
  for (const fs::path& entrada : entradas) {
    std::string dados;
    if (!LerEntrada(entrada, dados)) continue;
    TDadosContexto contexto;
    if (LerContexto(dados, "", contexto) != TResultadoPKCS12::Lido) continue;
    fs::path marcador = entrada;
    marcador.replace_extension(kExtensaoNaoExportavel);
    contexto.exportavel = !fs::exists(marcador, ec);
    store->certificados_.push_back(CriarContexto(std::move(contexto)));
  }
  // Certificates of the smart cards show in the user's personal store, as the card's own
  // service makes them appear there.
  if (local == TLocalStore::UsuarioAtual && Minusculas(nome) == "my") {
    for (auto& token : CertificadosDosTokens()) store->certificados_.push_back(std::move(token));
  }
  return store;
}

TCertContextPtr TCertStore::LocalizarPorSerie(std::string_view serieBytes) const {
  for (const auto& contexto : certificados_) {
    if (contexto->SerieBytes() == serieBytes) return contexto;
  }
  DefinirUltimoErro(erro::kNaoEncontrado);
  return nullptr;
}

bool TCertStore::Adicionar(const TCertContextPtr& contexto) {
  if (!contexto) {
    DefinirUltimoErro(erro::kArgumentoInvalido);
    return false;
  }
  if (somenteLeitura_) {
    DefinirUltimoErro(erro::kAcessoNegado);
    return false;
  }
  if (!pasta_.empty()) {
    if (contexto->ChaveEmHardware()) {
      // The key stays on its token; the store has nothing to keep it in.
      DefinirUltimoErro(erro::kEstadoChaveInvalido);
      return false;
    }
    std::vector<X509*> outros;
    for (const auto& x : contexto->Cadeia()) outros.push_back(x.get());
    std::string dados;
    if (!CriarPKCS12("", contexto->ChavePrivada(), contexto->Certificado(), outros, dados)) {
      DefinirUltimoErro(erro::kFalha);
      return false;
    }
    const fs::path entrada =
        fs::path(pasta_) / (HexaMaiusculo(contexto->HashSHA1()) + kExtensaoEntrada);
    fs::path marcador = entrada;
    marcador.replace_extension(kExtensaoNaoExportavel);
    std::error_code ec;
    bool ok = true;
    // The marker first: a key must never be found exportable, even for a moment.
    if (contexto->TemChavePrivada() && !contexto->ChaveExportavel())
      ok = GravarPrivado(marcador, "");
    ok = ok && GravarPrivado(entrada, dados);
    if (ok && (!contexto->TemChavePrivada() || contexto->ChaveExportavel()))
      fs::remove(marcador, ec);
    if (!ok) {
      DefinirUltimoErro(erro::kAcessoNegado);
      return false;
    }
  }
  auto igual =
      std::find_if(certificados_.begin(), certificados_.end(),
                   [&](const TCertContextPtr& c) { return MesmoCertificado(*c, *contexto); });
  if (igual != certificados_.end())
    *igual = contexto;
  else
    certificados_.push_back(contexto);
  return true;
}

bool PFXIsPFXBlob(std::string_view dados) {
  IniciarOpenSSL();
  if (dados.size() > static_cast<size_t>(std::numeric_limits<int>::max())) return false;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(dados.data());
  rtl::CHandle<PKCS12, PKCS12_free> p12(d2i_PKCS12(nullptr, &p, static_cast<long>(dados.size())));
  ERR_clear_error();
  return p12 != nullptr;
}

bool PFXVerifyPassword(std::string_view dados, const std::string& senha) {
  TResultadoPKCS12 motivo = TResultadoPKCS12::Falhou;
  if (SenhaPKCS12Correta(dados, senha, &motivo)) return true;
  DefinirUltimoErro(motivo == TResultadoPKCS12::Falhou ? erro::kSenhaInvalida
                                                       : erro::kDadosInvalidos);
  return false;
}

std::unique_ptr<TCertStore> PFXImportCertStore(std::string_view dados, const std::string& senha,
                                               bool exportavel) {
  TDadosContexto contexto;
  switch (LerContexto(dados, senha, contexto)) {
    case TResultadoPKCS12::Lido:
      break;
    case TResultadoPKCS12::SemCertificado:
      // The password was right; there is just no certificate to show.
      return TCertStore::CriarMemoria();
    case TResultadoPKCS12::Falhou:
      DefinirUltimoErro(erro::kSenhaInvalida);
      return nullptr;
    default:
      DefinirUltimoErro(erro::kDadosInvalidos);
      return nullptr;
  }
  contexto.exportavel = exportavel;
  auto store = TCertStore::CriarMemoria();
  // The other certificates first, each a context of its own, as an imported store lists them.
  for (const auto& x : contexto.cadeia) {
    TDadosContexto outro;
    outro.certificado.reset(MaisUma(x.get()));
    store->Adicionar(CriarContexto(std::move(outro)));
  }
  store->Adicionar(CriarContexto(std::move(contexto)));
  return store;
}

bool PFXPodeExportar(const TCertStore& store) {
  for (const auto& c : store.Certificados()) {
    if (c->TemChavePrivada() && !c->ChaveExportavel()) {
      DefinirUltimoErro(erro::kEstadoChaveInvalido);
      return false;
    }
  }
  return true;
}

bool PFXExportCertStore(const TCertStore& store, const std::string& senha, std::string& saida) {
  if (!PFXPodeExportar(store)) return false;
  const TCertContext* principal = nullptr;
  for (const auto& c : store.Certificados()) {
    if (c->TemChavePrivada()) {
      principal = c.get();
      break;
    }
  }
  if (principal == nullptr && !store.Certificados().empty())
    principal = store.Certificados().front().get();
  if (principal == nullptr) {
    DefinirUltimoErro(erro::kNaoEncontrado);
    return false;
  }
  std::vector<X509*> outros;
  for (const auto& c : store.Certificados()) {
    if (c.get() != principal) outros.push_back(c->Certificado());
  }
  if (!CriarPKCS12(senha, principal->ChavePrivada(), principal->Certificado(), outros, saida)) {
    DefinirUltimoErro(erro::kFalha);
    return false;
  }
  return true;
}

std::vector<X509*> CadeiaDoCertificado(const TCertContext& contexto) {
  std::vector<X509*> cadeia{contexto.Certificado()};
  // Bounded by the certificates known: each is used once.
  std::vector<X509*> restantes;
  for (const auto& x : contexto.Cadeia()) restantes.push_back(x.get());
  X509* atual = contexto.Certificado();
  while (X509_check_issued(atual, atual) != X509_V_OK) {
    auto emissor = std::find_if(restantes.begin(), restantes.end(),
                                [&](X509* x) { return X509_check_issued(x, atual) == X509_V_OK; });
    if (emissor == restantes.end()) break;
    atual = *emissor;
    cadeia.push_back(atual);
    restantes.erase(emissor);
  }
  return cadeia;
}

}  // namespace crypto
