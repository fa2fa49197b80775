// Certificate stores: memory stores, and system stores by name and location.
//
// A system store is a folder of PKCS#12 files under the data root:
//   <data root>/certificados/<CurrentUser|LocalMachine>/<store name>/<entry>.pfx
// created readable by the user alone (folders 0700, files 0600). An entry's PKCS#12 file has an
// empty password (the folder's permissions protect it, as the user profile protects the keys of
// a Windows store); a file <entry>.naoexportavel beside it marks a key that may not be exported:
// it signs, but PFX export refuses it. The personal store ("My") of the current user also shows
// the certificates of the PKCS#11 tokens present (their keys stay on the token). The smart-card
// location holds the token certificates alone; the active-directory location is refused.
//
// What is read from a store folder is bounded: at most kMaxEntradasStore entries of at most
// kMaxTamanhoEntrada bytes each, regular files only; a store name is one plain folder name.
// A store object is used by one thread at a time.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/crypto/CertContext.h"

namespace crypto {

// The ordinals are those of the Windows COM certificate library's store locations.
enum class TLocalStore {
  Memoria = 0,
  MaquinaLocal = 1,
  UsuarioAtual = 2,
  ActiveDirectory = 3,
  SmartCard = 4
};

constexpr size_t kMaxEntradasStore = 1024;
constexpr size_t kMaxTamanhoEntrada = 1 << 20;

// "<data root>certificados/".
std::string PastaDosStores();

class TCertStore {
 public:
  // An empty store in memory.
  static std::unique_ptr<TCertStore> CriarMemoria(std::string nome = "");
  // Opens a system store; null, with UltimoErro set, when the location is refused or the name is
  // no plain folder name. A store folder that does not exist yet opens empty (a writable open
  // creates it).
  static std::unique_ptr<TCertStore> AbrirSistema(TLocalStore local, const std::string& nome,
                                                  bool somenteLeitura);

  const std::string& Nome() const { return nome_; }
  TLocalStore Local() const { return local_; }
  // Every certificate, in a stable order (folder entries by file name, then token ones).
  const std::vector<TCertContextPtr>& Certificados() const { return certificados_; }
  // The first certificate whose serial bytes (TCertContext::SerieBytes) are these; null (and
  // erro::kNaoEncontrado) when none.
  TCertContextPtr LocalizarPorSerie(std::string_view serieBytes) const;

  // Adds the context; one with the same certificate is replaced. A writable system store also
  // keeps it as an entry of its folder (with its key and its export marker). False, with
  // UltimoErro set, when that fails or the store was opened read-only.
  bool Adicionar(const TCertContextPtr& contexto);

 private:
  TCertStore(TLocalStore local, std::string nome, std::string pasta, bool somenteLeitura);

  TLocalStore local_;
  std::string nome_;
  std::string pasta_;  // empty for a memory store
  bool somenteLeitura_;
  std::vector<TCertContextPtr> certificados_;
};

// True when the bytes are a PKCS#12 structure.
bool PFXIsPFXBlob(std::string_view dados);
// True when the password opens the file (its MAC, or its contents when it has no MAC). False sets
// UltimoErro: erro::kSenhaInvalida for a password that does not open it, erro::kDadosInvalidos
// for bytes that are no PFX or a file asking for too much work.
bool PFXVerifyPassword(std::string_view dados, const std::string& senha);
// A memory store holding every certificate of the file, the one with the private key carrying
// it (exportable or not as asked) and the others as its chain; a key that no certificate of the
// file goes with is left out (a file of a key alone gives an empty store). Null, with UltimoErro
// set, on failure (bad data, wrong password, a file asking for too much work).
std::unique_ptr<TCertStore> PFXImportCertStore(std::string_view dados, const std::string& senha,
                                               bool exportavel);
// Whether PFXExportCertStore could export every key of the store (none is on a token or marked
// not exportable); false sets erro::kEstadoChaveInvalido.
bool PFXPodeExportar(const TCertStore& store);
// The store's certificates as PKCS#12 bytes protected by the password, keys included; false,
// with UltimoErro set, on failure.
bool PFXExportCertStore(const TCertStore& store, const std::string& senha, std::string& saida);

// The context's certificate followed by its issuers up to a self-signed one, as far as the
// certificates that came with it know them.
std::vector<X509*> CadeiaDoCertificado(const TCertContext& contexto);

}  // namespace crypto
