// RSA_METHOD is the public way OpenSSL 3 offers to make an EVP_PKEY whose private operations
// happen elsewhere; it is marked deprecated in favour of writing a whole provider.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "platform/crypto/Pkcs11.h"

#include <dlfcn.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <p11-kit/pkcs11.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/crypto/Interacao.h"
#include "platform/crypto/OpenSSLInit.h"
#include "platform/crypto/UltimoErro.h"

namespace crypto {

namespace {

constexpr const char* kModuloPadrao = "p11-kit-proxy.so";
// What a token reports is bounded before it is used.
constexpr CK_ULONG kMaxSlots = 64;
constexpr CK_ULONG kMaxSlotsLidos = 4096;
constexpr CK_ULONG kMaxObjetos = 256;
constexpr CK_ULONG kMaxValor = 64 * 1024;
constexpr CK_ULONG kMaxId = 256;
constexpr CK_ULONG kMaxAssinatura = 1024;

// A fixed-width blank-padded text of the token information, without the padding.
std::string TextoFixo(const unsigned char* p, size_t n) {
  std::string texto(reinterpret_cast<const char*>(p), n);
  while (!texto.empty() && (texto.back() == ' ' || texto.back() == '\0')) texto.pop_back();
  return texto;
}

struct TModulo {
  std::recursive_mutex mutex;
  std::string caminho;
  void* biblioteca = nullptr;
  CK_FUNCTION_LIST_PTR f = nullptr;
  bool finalizar = false;
  std::map<CK_SLOT_ID, CK_SESSION_HANDLE> sessoes;

  bool Carregar() {
    if (f != nullptr) return true;
    const std::string nome = caminho.empty() ? kModuloPadrao : caminho;
    biblioteca = ::dlopen(nome.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (biblioteca == nullptr) return false;
    auto obter = reinterpret_cast<CK_C_GetFunctionList>(::dlsym(biblioteca, "C_GetFunctionList"));
    CK_FUNCTION_LIST_PTR lista = nullptr;
    if (obter == nullptr || obter(&lista) != CKR_OK || lista == nullptr) {
      ::dlclose(biblioteca);
      biblioteca = nullptr;
      return false;
    }
    CK_C_INITIALIZE_ARGS args{};
    args.flags = CKF_OS_LOCKING_OK;
    CK_RV rv = lista->C_Initialize(&args);
    if (rv != CKR_OK && rv != CKR_CRYPTOKI_ALREADY_INITIALIZED) {
      ::dlclose(biblioteca);
      biblioteca = nullptr;
      return false;
    }
    finalizar = rv == CKR_OK;
    f = lista;
    // Finalised at exit so that the module's threads and files are gone before the process is.
    // Exit handlers run in the reverse order of their registration, and the module registers
    // the teardown of its own state while it is loaded and initialised: registering only now
    // makes ours run first, while the module still works. Each load registers again, since a
    // module loaded after another one tears itself down later than the first handler runs; the
    // handler does nothing once the module is gone.
    std::atexit(FinalizarNaSaida);
    return true;
  }

  static void FinalizarNaSaida();

  void Descarregar() {
    if (f != nullptr) {
      for (auto& [slot, sessao] : sessoes) f->C_CloseSession(sessao);
      sessoes.clear();
      if (finalizar) f->C_Finalize(nullptr);
      f = nullptr;
    }
    // The library stays mapped: modules start threads and register handlers that do not
    // survive an unload, and dlopen of the same path later hands the same copy back.
    biblioteca = nullptr;
  }

  // The slots holding a token (the module is loaded).
  std::vector<CK_SLOT_ID> Slots() {
    // The list is read whole (a module fills nothing into a buffer too small for it), and read
    // again when a token arriving between the count and the filling makes the buffer too small;
    // then only its first slots are looked at.
    std::vector<CK_SLOT_ID> slots;
    for (int tentativa = 0;; ++tentativa) {
      CK_ULONG nSlots = 0;
      if (f->C_GetSlotList(CK_TRUE, nullptr, &nSlots) != CKR_OK || nSlots > kMaxSlotsLidos)
        return {};
      slots.assign(nSlots, 0);
      if (slots.empty()) break;
      CK_RV rv = f->C_GetSlotList(CK_TRUE, slots.data(), &nSlots);
      if (rv == CKR_OK) {
        slots.resize(std::min<CK_ULONG>(nSlots, slots.size()));
        break;
      }
      if (rv != CKR_BUFFER_TOO_SMALL || tentativa == 3) return {};
    }
    if (slots.size() > kMaxSlots) slots.resize(kMaxSlots);
    return slots;
  }

  // The slot of the key's token now: its own slot while that still holds the token of its
  // serial number, else the slot that does. Slot numbers are the module's own and may change
  // when it is loaded again, and the key and the PIN belong to that one token.
  bool SlotDoToken(const TChaveToken& token, CK_SLOT_ID& slot) {
    if (!Carregar()) return false;
    CK_TOKEN_INFO info;
    if (token.SerieToken().empty() ||
        (f->C_GetTokenInfo(token.Slot(), &info) == CKR_OK &&
         TextoFixo(info.serialNumber, sizeof info.serialNumber) == token.SerieToken())) {
      slot = token.Slot();
      return true;
    }
    for (CK_SLOT_ID outro : Slots()) {
      if (f->C_GetTokenInfo(outro, &info) == CKR_OK &&
          TextoFixo(info.serialNumber, sizeof info.serialNumber) == token.SerieToken()) {
        slot = outro;
        return true;
      }
    }
    return false;
  }

  // The session kept open for the slot (a login belongs to the token, all sessions share it).
  bool Sessao(CK_SLOT_ID slot, CK_SESSION_HANDLE& sessao) {
    if (!Carregar()) return false;
    auto it = sessoes.find(slot);
    if (it != sessoes.end()) {
      CK_SESSION_INFO info;
      if (f->C_GetSessionInfo(it->second, &info) == CKR_OK) {
        sessao = it->second;
        return true;
      }
      sessoes.erase(it);  // the token went away and came back
    }
    if (f->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &sessao) != CKR_OK)
      return false;
    sessoes[slot] = sessao;
    return true;
  }

  bool Logado(CK_SESSION_HANDLE sessao) {
    CK_SESSION_INFO info;
    return f->C_GetSessionInfo(sessao, &info) == CKR_OK &&
           (info.state == CKS_RO_USER_FUNCTIONS || info.state == CKS_RW_USER_FUNCTIONS);
  }

  // Attribute bytes, at most `maximo`; false when absent or larger.
  bool Atributo(CK_SESSION_HANDLE sessao, CK_OBJECT_HANDLE objeto, CK_ATTRIBUTE_TYPE tipo,
                CK_ULONG maximo, std::string& valor) {
    CK_ATTRIBUTE a{tipo, nullptr, 0};
    if (f->C_GetAttributeValue(sessao, objeto, &a, 1) != CKR_OK ||
        a.ulValueLen == CK_UNAVAILABLE_INFORMATION || a.ulValueLen > maximo)
      return false;
    valor.assign(a.ulValueLen, '\0');
    a.pValue = valor.data();
    if (f->C_GetAttributeValue(sessao, objeto, &a, 1) != CKR_OK || a.ulValueLen > valor.size())
      return false;
    valor.resize(a.ulValueLen);
    return true;
  }

  std::vector<CK_OBJECT_HANDLE> Objetos(CK_SESSION_HANDLE sessao, CK_ATTRIBUTE* modelo,
                                        CK_ULONG n) {
    std::vector<CK_OBJECT_HANDLE> objetos(kMaxObjetos);
    CK_ULONG achados = 0;
    if (f->C_FindObjectsInit(sessao, modelo, n) != CKR_OK) return {};
    if (f->C_FindObjects(sessao, objetos.data(), kMaxObjetos, &achados) != CKR_OK) achados = 0;
    f->C_FindObjectsFinal(sessao);
    objetos.resize(std::min(achados, kMaxObjetos));
    return objetos;
  }

  // The private key of the certificate: of the keys under its id, the one with its modulus.
  // Tokens filled by different tools repeat ids, and the first key of the id would then sign
  // with another certificate's key. A key whose modulus cannot be read is taken only when no
  // key of the id matches.
  bool ChavePrivada(CK_SESSION_HANDLE sessao, const TChaveToken& token, CK_OBJECT_HANDLE& chave) {
    CK_OBJECT_CLASS classe = CKO_PRIVATE_KEY;
    CK_ATTRIBUTE modelo[] = {{CKA_CLASS, &classe, sizeof classe},
                             {CKA_ID, const_cast<char*>(token.Id().data()), token.Id().size()}};
    auto objetos = Objetos(sessao, modelo, 2);
    if (objetos.empty()) return false;
    if (token.Modulo().empty()) {
      chave = objetos.front();
      return true;
    }
    bool semModulo = false;
    for (CK_OBJECT_HANDLE objeto : objetos) {
      std::string modulo;
      if (!Atributo(sessao, objeto, CKA_MODULUS, kMaxAssinatura, modulo)) {
        if (!semModulo) chave = objeto;
        semModulo = true;
        continue;
      }
      size_t zeros = 0;
      while (zeros < modulo.size() && modulo[zeros] == '\0') ++zeros;
      if (modulo.compare(zeros, std::string::npos, token.Modulo()) == 0) {
        chave = objeto;
        return true;
      }
    }
    return semModulo;
  }
};

TModulo& Modulo() {
  // Never destroyed: the exit handlers registered by loads still reach it.
  static TModulo* modulo = new TModulo();
  return *modulo;
}

void TModulo::FinalizarNaSaida() {
  TModulo& m = Modulo();
  std::lock_guard lock(m.mutex);
  m.Descarregar();
}

uint32_t CodigoDoLogin(CK_RV rv) {
  switch (rv) {
    case CKR_OK:
    case CKR_USER_ALREADY_LOGGED_IN:
      return 0;
    case CKR_PIN_INCORRECT:
    case CKR_PIN_INVALID:
    case CKR_PIN_LEN_RANGE:
      return erro::kPINErrado;
    case CKR_PIN_LOCKED:
      return erro::kPINBloqueado;
    case CKR_TOKEN_NOT_PRESENT:
    case CKR_DEVICE_REMOVED:
    case CKR_SLOT_ID_INVALID:
      return erro::kRecipienteInvalido;
    default:
      return erro::kFalha;
  }
}

// The RSA modulus of the certificate's public key, big-endian without leading zeros; empty
// when it has none.
std::string ModuloRsa(X509* certificado) {
  const EVP_PKEY* publica = X509_get0_pubkey(certificado);
  BIGNUM* n = nullptr;
  if (publica == nullptr || EVP_PKEY_get_base_id(publica) != EVP_PKEY_RSA ||
      EVP_PKEY_get_bn_param(publica, "n", &n) != 1) {
    ERR_clear_error();
    return {};
  }
  std::string modulo(static_cast<size_t>(BN_num_bytes(n)), '\0');
  BN_bn2bin(n, reinterpret_cast<unsigned char*>(modulo.data()));
  BN_free(n);
  return modulo;
}

// ---- the token key as an OpenSSL key ----

int IndiceToken() {
  static int indice = RSA_get_ex_new_index(0, nullptr, nullptr, nullptr,
                                           [](void*, void* ptr, CRYPTO_EX_DATA*, int, long, void*) {
                                             delete static_cast<std::shared_ptr<TChaveToken>*>(ptr);
                                           });
  return indice;
}

// The token signs `dados` with the mechanism; asks the PIN once when the token wants a login
// nobody gave.
int AssinarNoToken(const TChaveToken& token, CK_MECHANISM_TYPE mecanismo, const unsigned char* de,
                   int n, unsigned char* para, int tamanhoSaida) {
  TModulo& m = Modulo();
  std::lock_guard lock(m.mutex);
  CK_SESSION_HANDLE sessao;
  CK_SLOT_ID slot;
  if (!m.SlotDoToken(token, slot) || !m.Sessao(slot, sessao)) {
    DefinirUltimoErro(erro::kRecipienteInvalido);
    return -1;
  }
  CK_MECHANISM mec{mecanismo, nullptr, 0};
  CK_ULONG tamanho = std::min<CK_ULONG>(static_cast<CK_ULONG>(tamanhoSaida), kMaxAssinatura);
  for (bool pediu = false;; pediu = true) {
    CK_OBJECT_HANDLE chave = 0;
    CK_RV rv = CKR_USER_NOT_LOGGED_IN;  // private objects are hidden before the login
    if (m.ChavePrivada(sessao, token, chave)) rv = m.f->C_SignInit(sessao, &mec, chave);
    if (rv == CKR_USER_NOT_LOGGED_IN && !pediu && !m.Logado(sessao)) {
      // The token wants a PIN nobody handed over: ask it, once.
      std::string pin;
      IPedidoPIN* pedido = PedidoPIN();
      if (pedido == nullptr || !pedido->PedirPIN(token.RotuloToken(), pin)) {
        DefinirUltimoErro(erro::kCancelado);
        return -1;
      }
      CK_RV login =
          m.f->C_Login(sessao, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(pin.data()), pin.size());
      OPENSSL_cleanse(pin.data(), pin.size());
      if (uint32_t codigo = CodigoDoLogin(login); codigo != 0) {
        DefinirUltimoErro(codigo);
        return -1;
      }
      continue;
    }
    if (rv != CKR_OK) {
      DefinirUltimoErro(rv == CKR_USER_NOT_LOGGED_IN ? erro::kRecipienteInvalido
                                                     : erro::kChaveCorrompida);
      return -1;
    }
    break;
  }
  if (m.f->C_Sign(sessao, const_cast<unsigned char*>(de), static_cast<CK_ULONG>(n), para,
                  &tamanho) != CKR_OK ||
      tamanho > static_cast<CK_ULONG>(tamanhoSaida)) {
    DefinirUltimoErro(erro::kChaveCorrompida);
    return -1;
  }
  DefinirUltimoErro(0);
  return static_cast<int>(tamanho);
}

int PrivEncToken(int n, const unsigned char* de, unsigned char* para, RSA* rsa, int padding) {
  auto* token = static_cast<std::shared_ptr<TChaveToken>*>(RSA_get_ex_data(rsa, IndiceToken()));
  if (token == nullptr || !*token) return -1;
  CK_MECHANISM_TYPE mecanismo;
  switch (padding) {
    case RSA_PKCS1_PADDING:
      mecanismo = CKM_RSA_PKCS;  // the caller already wrapped the digest in its DigestInfo
      break;
    case RSA_NO_PADDING:
      mecanismo = CKM_RSA_X_509;  // PSS: OpenSSL encoded the block, the token raises it
      break;
    default:
      return -1;
  }
  return AssinarNoToken(**token, mecanismo, de, n, para, RSA_size(rsa));
}

const RSA_METHOD* MetodoToken() {
  static RSA_METHOD* metodo = [] {
    RSA_METHOD* m = RSA_meth_dup(RSA_PKCS1_OpenSSL());
    RSA_meth_set1_name(m, "trelm-pkcs11");
    RSA_meth_set_flags(m, RSA_meth_get_flags(m) | RSA_METHOD_FLAG_NO_CHECK);
    RSA_meth_set_priv_enc(m, PrivEncToken);
    // No decryption with a token key: the handshakes used here sign, they do not decrypt.
    RSA_meth_set_priv_dec(m,
                          [](int, const unsigned char*, unsigned char*, RSA*, int) { return -1; });
    return m;
  }();
  return metodo;
}

// An RSA key with the certificate's public numbers whose private operations go to the token.
ChavePtr ChaveDoToken(X509* certificado, std::shared_ptr<TChaveToken> token) {
  const EVP_PKEY* publica = X509_get0_pubkey(certificado);
  if (publica == nullptr || EVP_PKEY_get_base_id(publica) != EVP_PKEY_RSA) return nullptr;
  BIGNUM* n = nullptr;
  BIGNUM* e = nullptr;
  if (EVP_PKEY_get_bn_param(publica, "n", &n) != 1 ||
      EVP_PKEY_get_bn_param(publica, "e", &e) != 1) {
    BN_free(n);
    BN_free(e);
    ERR_clear_error();
    return nullptr;
  }
  RSA* rsa = RSA_new();
  if (rsa == nullptr || RSA_set0_key(rsa, n, e, nullptr) != 1) {
    RSA_free(rsa);
    BN_free(n);
    BN_free(e);
    return nullptr;
  }
  // The method before the key goes into the EVP_PKEY: OpenSSL then keeps the key on its own
  // path instead of copying numbers it does not have into a provider.
  RSA_set_method(rsa, MetodoToken());
  RSA_set_ex_data(rsa, IndiceToken(), new std::shared_ptr<TChaveToken>(std::move(token)));
  ChavePtr chave(EVP_PKEY_new());
  if (!chave || EVP_PKEY_assign_RSA(chave.get(), rsa) != 1) {
    RSA_free(rsa);
    return nullptr;
  }
  return chave;
}

}  // namespace

TChaveToken::TChaveToken(unsigned long slot, std::string serieToken, std::string rotuloToken,
                         std::string id, std::string modulo)
    : slot_(slot),
      serieToken_(std::move(serieToken)),
      rotuloToken_(std::move(rotuloToken)),
      id_(std::move(id)),
      modulo_(std::move(modulo)) {}

std::string TChaveToken::Recipiente() const {
  return "pkcs11:" + serieToken_ + ":" + HexaMaiusculo(id_);
}

void DefinirModuloPKCS11(const std::string& caminho) {
  TModulo& m = Modulo();
  std::lock_guard lock(m.mutex);
  m.Descarregar();
  m.caminho = caminho;
}

std::string ModuloPKCS11() {
  TModulo& m = Modulo();
  std::lock_guard lock(m.mutex);
  return m.caminho.empty() ? kModuloPadrao : m.caminho;
}

std::vector<TCertContextPtr> CertificadosDosTokens() {
  IniciarOpenSSL();
  std::vector<TCertContextPtr> contextos;
  TModulo& m = Modulo();
  std::lock_guard lock(m.mutex);
  if (!m.Carregar()) return contextos;
  const std::vector<CK_SLOT_ID> slots = m.Slots();

  for (CK_SLOT_ID slot : slots) {
    CK_TOKEN_INFO info;
    CK_SESSION_HANDLE sessao;
    if (m.f->C_GetTokenInfo(slot, &info) != CKR_OK || !(info.flags & CKF_TOKEN_INITIALIZED) ||
        !m.Sessao(slot, sessao))
      continue;
    const std::string serie = TextoFixo(info.serialNumber, sizeof info.serialNumber);
    const std::string rotulo = TextoFixo(info.label, sizeof info.label);
    CK_OBJECT_CLASS classe = CKO_CERTIFICATE;
    CK_CERTIFICATE_TYPE tipo = CKC_X_509;
    CK_ATTRIBUTE modelo[] = {{CKA_CLASS, &classe, sizeof classe},
                             {CKA_CERTIFICATE_TYPE, &tipo, sizeof tipo}};
    for (CK_OBJECT_HANDLE objeto : m.Objetos(sessao, modelo, 2)) {
      std::string der, id;
      if (!m.Atributo(sessao, objeto, CKA_VALUE, kMaxValor, der) ||
          !m.Atributo(sessao, objeto, CKA_ID, kMaxId, id) || id.empty())
        continue;
      const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
      X509Ptr certificado(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
      // Only end-entity certificates, which is what a personal store holds.
      if (!certificado || X509_check_ca(certificado.get()) != 0) {
        ERR_clear_error();
        continue;
      }
      auto token =
          std::make_shared<TChaveToken>(slot, serie, rotulo, id, ModuloRsa(certificado.get()));
      TDadosContexto dados;
      dados.chave = ChaveDoToken(certificado.get(), token);
      if (!dados.chave) continue;
      dados.certificado = std::move(certificado);
      dados.token = std::move(token);
      contextos.push_back(CriarContexto(std::move(dados)));
    }
  }
  return contextos;
}

ChavePtr AbrirChaveDoToken(const std::string& recipiente) {
  for (const auto& contexto : CertificadosDosTokens()) {
    if (contexto->Token()->Recipiente() == recipiente) {
      EVP_PKEY_up_ref(contexto->ChavePrivada());
      return ChavePtr(contexto->ChavePrivada());
    }
  }
  return nullptr;
}

uint32_t DefinirPIN(const TCertContext& contexto, const std::string& pin) {
  const TChaveToken* token = contexto.Token();
  if (token == nullptr) return erro::kSemToken;
  TModulo& m = Modulo();
  std::lock_guard lock(m.mutex);
  CK_SESSION_HANDLE sessao;
  CK_SLOT_ID slot;
  if (!m.SlotDoToken(*token, slot) || !m.Sessao(slot, sessao)) return erro::kRecipienteInvalido;
  if (pin.empty()) {
    CK_RV rv = m.f->C_Logout(sessao);
    return rv == CKR_OK || rv == CKR_USER_NOT_LOGGED_IN ? 0 : CodigoDoLogin(rv);
  }
  std::string copia = pin;
  const auto entrar = [&] {
    return m.f->C_Login(sessao, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(copia.data()),
                        copia.size());
  };
  CK_RV rv = entrar();
  if (rv == CKR_USER_ALREADY_LOGGED_IN) {
    // A token already logged in takes the login without looking at the PIN: a wrong one would
    // pass as accepted. The PIN is checked by logging in again with it.
    const CK_RV saida = m.f->C_Logout(sessao);
    rv = saida == CKR_OK || saida == CKR_USER_NOT_LOGGED_IN ? entrar() : saida;
    if (rv == CKR_USER_ALREADY_LOGGED_IN) rv = CKR_GENERAL_ERROR;
  }
  OPENSSL_cleanse(copia.data(), copia.size());
  return CodigoDoLogin(rv);
}

}  // namespace crypto
