#include "platform/crypto/Pkcs12.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pkcs12.h>
#include <openssl/pkcs7.h>

#include <algorithm>
#include <cstdint>
#include <limits>

#include "platform/crypto/OpenSSLInit.h"

namespace crypto {

namespace {

// Key derivations a PKCS#12 file may ask for, counted in iterations over all of them. Files of
// other systems ask for a few thousand per derivation (at most some hundred thousand); the count
// is a number in the file, and OpenSSL would run any count it finds, for minutes or hours.
constexpr int64_t kLimiteIteracoesPFX = 2'000'000;

int64_t Iteracoes(const ASN1_INTEGER* valor) {
  if (valor == nullptr) return 1;
  int64_t n = 0;
  if (ASN1_INTEGER_get_int64(&n, valor) != 1) return kLimiteIteracoesPFX + 1;
  return n < 1 ? 1 : n;
}

void LiberarPartes(STACK_OF(PKCS7) * p) {
  sk_PKCS7_pop_free(p, PKCS7_free);
}

template <typename T>
struct Desempacotado {
  T* p;
  void (*liberar)(T*);
  ~Desempacotado() {
    if (p != nullptr) liberar(p);
  }
};

// Iterations of one password-based algorithm (PKCS#12 and PKCS#5 v1 schemes, PBES2 with PBKDF2
// or scrypt); 0 for anything OpenSSL would refuse anyway.
int64_t IteracoesDoAlgoritmo(const X509_ALGOR* alg) {
  if (alg == nullptr || alg->algorithm == nullptr) return 0;
  if (OBJ_obj2nid(alg->algorithm) != NID_pbes2) {
    Desempacotado<PBEPARAM> pbe{
        static_cast<PBEPARAM*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBEPARAM), alg->parameter)),
        PBEPARAM_free};
    return pbe.p != nullptr ? Iteracoes(pbe.p->iter) : 0;
  }
  Desempacotado<PBE2PARAM> pbe2{
      static_cast<PBE2PARAM*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBE2PARAM), alg->parameter)),
      PBE2PARAM_free};
  if (pbe2.p == nullptr || pbe2.p->keyfunc == nullptr) return 0;
  const X509_ALGOR* kdf = pbe2.p->keyfunc;
  switch (OBJ_obj2nid(kdf->algorithm)) {
    case NID_id_pbkdf2: {
      Desempacotado<PBKDF2PARAM> p{static_cast<PBKDF2PARAM*>(ASN1_TYPE_unpack_sequence(
                                       ASN1_ITEM_rptr(PBKDF2PARAM), kdf->parameter)),
                                   PBKDF2PARAM_free};
      return p.p != nullptr ? Iteracoes(p.p->iter) : 0;
    }
    case NID_id_scrypt: {
      Desempacotado<SCRYPT_PARAMS> p{static_cast<SCRYPT_PARAMS*>(ASN1_TYPE_unpack_sequence(
                                         ASN1_ITEM_rptr(SCRYPT_PARAMS), kdf->parameter)),
                                     SCRYPT_PARAMS_free};
      if (p.p == nullptr) return 0;
      // Work grows with N * r * p.
      uint64_t n = 0, r = 0, par = 0;
      if (ASN1_INTEGER_get_uint64(&n, p.p->costParameter) != 1 ||
          ASN1_INTEGER_get_uint64(&r, p.p->blockSize) != 1 ||
          ASN1_INTEGER_get_uint64(&par, p.p->parallelizationParameter) != 1)
        return kLimiteIteracoesPFX + 1;
      const uint64_t limite = kLimiteIteracoesPFX + 1;
      uint64_t custo = std::min<uint64_t>(n, limite);
      custo = r != 0 && custo > limite / r ? limite : custo * r;
      custo = par != 0 && custo > limite / par ? limite : custo * par;
      return static_cast<int64_t>(std::min(custo, limite));
    }
    default:
      return 0;
  }
}

// Levels of bags inside bags; files of other systems use one.
constexpr int kNiveisPFX = 8;

int64_t IteracoesDasBolsas(const STACK_OF(PKCS12_SAFEBAG) * bolsas, int nivel) {
  int64_t total = 0;
  for (int i = 0; bolsas != nullptr && i < sk_PKCS12_SAFEBAG_num(bolsas); ++i) {
    const PKCS12_SAFEBAG* bolsa = sk_PKCS12_SAFEBAG_value(bolsas, i);
    switch (PKCS12_SAFEBAG_get_nid(bolsa)) {
      case NID_pkcs8ShroudedKeyBag: {
        const X509_ALGOR* alg = nullptr;
        if (const X509_SIG* sig = PKCS12_SAFEBAG_get0_pkcs8(bolsa))
          X509_SIG_get0(sig, &alg, nullptr);
        total += IteracoesDoAlgoritmo(alg);
        break;
      }
      case NID_safeContentsBag:
        // OpenSSL descends into every level and derives keys wherever it finds them: a nesting
        // deeper than any file holds is refused rather than left uncounted.
        if (nivel >= kNiveisPFX) return kLimiteIteracoesPFX + 1;
        total += IteracoesDasBolsas(PKCS12_SAFEBAG_get0_safes(bolsa), nivel + 1);
        break;
      default:
        break;
    }
    if (total > kLimiteIteracoesPFX) break;
  }
  return total;
}

void LiberarBolsas(STACK_OF(PKCS12_SAFEBAG) * p) {
  sk_PKCS12_SAFEBAG_pop_free(p, PKCS12_SAFEBAG_free);
}
using BolsasPtr = rtl::CHandle<STACK_OF(PKCS12_SAFEBAG), LiberarBolsas>;

// Whether reading the file costs an acceptable number of iterations: its MAC, its encrypted
// parts and the keys in them (those inside encrypted parts are seen after decrypting them,
// which the count up to that point already bounds).
bool CustoPFXAceitavel(const PKCS12* p12, const std::string& senha) {
  int64_t total = 0;
  if (PKCS12_mac_present(p12)) {
    const ASN1_INTEGER* iteracoes = nullptr;
    PKCS12_get0_mac(nullptr, nullptr, nullptr, &iteracoes, p12);
    total += Iteracoes(iteracoes);
    if (total > kLimiteIteracoesPFX) return false;
  }
  rtl::CHandle<STACK_OF(PKCS7), LiberarPartes> partes(PKCS12_unpack_authsafes(p12));
  for (int i = 0; partes && i < sk_PKCS7_num(partes.get()); ++i) {
    PKCS7* parte = sk_PKCS7_value(partes.get(), i);
    BolsasPtr bolsas;
    switch (OBJ_obj2nid(parte->type)) {
      case NID_pkcs7_data:
        bolsas.reset(PKCS12_unpack_p7data(parte));
        break;
      case NID_pkcs7_encrypted:
        if (parte->d.encrypted == nullptr || parte->d.encrypted->enc_data == nullptr) break;
        total += IteracoesDoAlgoritmo(parte->d.encrypted->enc_data->algorithm);
        if (total > kLimiteIteracoesPFX) return false;
        bolsas.reset(PKCS12_unpack_p7encdata(parte, senha.c_str(), -1));
        if (!bolsas && senha.empty()) bolsas.reset(PKCS12_unpack_p7encdata(parte, nullptr, 0));
        break;
      default:
        break;
    }
    total += IteracoesDasBolsas(bolsas.get(), 0);
    if (total > kLimiteIteracoesPFX) return false;
  }
  // Failed decryptions leave their errors behind; the parse that follows reports its own.
  ERR_clear_error();
  return true;
}

}  // namespace

namespace {

using PKCS12Ptr = rtl::CHandle<PKCS12, PKCS12_free>;

PKCS12Ptr DecodificarPKCS12(std::string_view dados) {
  IniciarOpenSSL();
  // A negative length would make OpenSSL measure the bytes as a C string.
  if (dados.size() > static_cast<size_t>(std::numeric_limits<int>::max())) return nullptr;
  rtl::CHandle<BIO, BIO_free> bio(BIO_new_mem_buf(dados.data(), static_cast<int>(dados.size())));
  if (!bio) return nullptr;
  return PKCS12Ptr(d2i_PKCS12_bio(bio.get(), nullptr));
}

void LiberarX509s(STACK_OF(X509) * p) {
  sk_X509_pop_free(p, X509_free);
}

}  // namespace

TResultadoPKCS12 LerPKCS12(std::string_view dados, const std::string& senha, ChavePtr& chave,
                           X509Ptr& certificado, std::vector<X509Ptr>* outros) {
  chave.reset();
  certificado.reset();
  if (outros != nullptr) outros->clear();
  PKCS12Ptr p12 = DecodificarPKCS12(dados);
  if (!p12) return TResultadoPKCS12::Ilegivel;
  if (!CustoPFXAceitavel(p12.get(), senha)) {
    ERR_clear_error();
    return TResultadoPKCS12::Recusado;
  }
  if (!senha.empty() && !PKCS12_mac_present(p12.get())) {
    // A file without a MAC is protected by its encryption alone, but OpenSSL's parse refuses
    // any password without a MAC to check it against. A MAC of our own, made over the same
    // contents with the same password, lets the parse go on to decrypt them, which is where a
    // wrong password shows.
    if (PKCS12_set_mac(p12.get(), senha.c_str(), -1, nullptr, 0, 1, nullptr) != 1) {
      ERR_clear_error();
      return TResultadoPKCS12::Falhou;
    }
  }
  EVP_PKEY* k = nullptr;
  X509* c = nullptr;
  STACK_OF(X509)* ca = nullptr;
  const int ok = PKCS12_parse(p12.get(), senha.c_str(), &k, &c, outros != nullptr ? &ca : nullptr);
  chave.reset(k);
  certificado.reset(c);
  rtl::CHandle<STACK_OF(X509), LiberarX509s> demais(ca);
  if (outros != nullptr && demais) {
    while (sk_X509_num(demais.get()) > 0) outros->emplace_back(sk_X509_shift(demais.get()));
  }
  if (ok <= 0) {
    ERR_clear_error();
    return TResultadoPKCS12::Falhou;
  }
  return certificado ? TResultadoPKCS12::Lido : TResultadoPKCS12::SemCertificado;
}

std::string PKCS12ComMAC(std::string_view dados, const std::string& senha) {
  ChavePtr chave;
  X509Ptr certificado;
  std::vector<X509Ptr> outros;
  if (LerPKCS12(dados, senha, chave, certificado, &outros) != TResultadoPKCS12::Lido || !chave)
    return "";
  rtl::CHandle<STACK_OF(X509), [](STACK_OF(X509) * p) { sk_X509_free(p); }> pilha(
      sk_X509_new_null());
  if (!pilha) return "";
  for (const X509Ptr& x : outros)
    if (sk_X509_push(pilha.get(), x.get()) <= 0) return "";
  PKCS12Ptr p12(PKCS12_create(senha.c_str(), nullptr, chave.get(), certificado.get(), pilha.get(),
                              0, 0, 0, 0, 0));
  unsigned char* der = nullptr;
  const int n = p12 ? i2d_PKCS12(p12.get(), &der) : 0;
  ERR_clear_error();
  if (n <= 0) return "";
  std::string bytes(reinterpret_cast<const char*>(der), static_cast<size_t>(n));
  OPENSSL_free(der);
  return bytes;
}

bool SenhaPKCS12Correta(std::string_view dados, const std::string& senha,
                        TResultadoPKCS12* motivo) {
  TResultadoPKCS12 r = TResultadoPKCS12::Ilegivel;
  if (PKCS12Ptr p12 = DecodificarPKCS12(dados); !p12) {
    r = TResultadoPKCS12::Ilegivel;
  } else if (PKCS12_mac_present(p12.get())) {
    const ASN1_INTEGER* iteracoes = nullptr;
    PKCS12_get0_mac(nullptr, nullptr, nullptr, &iteracoes, p12.get());
    // An empty password may have been used as none at all, as the parse also tries.
    if (Iteracoes(iteracoes) > kLimiteIteracoesPFX)
      r = TResultadoPKCS12::Recusado;
    else if (PKCS12_verify_mac(p12.get(), senha.c_str(), -1) == 1 ||
             (senha.empty() && PKCS12_verify_mac(p12.get(), nullptr, 0) == 1))
      r = TResultadoPKCS12::Lido;
    else
      r = TResultadoPKCS12::Falhou;
  } else {
    ChavePtr chave;
    X509Ptr certificado;
    r = LerPKCS12(dados, senha, chave, certificado);
  }
  ERR_clear_error();
  const bool correta = r == TResultadoPKCS12::Lido || r == TResultadoPKCS12::SemCertificado;
  if (!correta && motivo != nullptr) *motivo = r;
  return correta;
}

}  // namespace crypto
