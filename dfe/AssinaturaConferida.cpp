#include "dfe/AssinaturaConferida.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <libxml/c14n.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "fiscal/Leitor.h"
#include "fiscal/XmlText.h"
#include "platform/rtl/Text.h"
#include "platform/rtl/TextView.h"
#include "platform/xml/Canonico.h"
#include "platform/xml/Documento.h"

namespace dfe {

namespace {

using xml::Nome;

constexpr std::string_view kDSigNs = "http://www.w3.org/2000/09/xmldsig#";
constexpr std::string_view kC14N = "http://www.w3.org/TR/2001/REC-xml-c14n-20010315";
constexpr std::string_view kEnveloped = "http://www.w3.org/2000/09/xmldsig#enveloped-signature";
// RSA keys shorter than this are refused: the certificates of the fiscal infrastructure use 2048.
constexpr int kBitsMinimosRSA = 2048;
// Elements times bytes up to which a signed element not in canonical form is compared as the
// tag reader reads it: a CT-e of a thousand elements in a megabyte of text.
constexpr size_t kLeituraMaxima = size_t{1} << 30;
// Signed documents verified in one answer that carries processed events.
constexpr size_t kPartesMaximas = 1000;

bool IgualSemCaixa(std::string_view a, std::string_view b) {
  return a.size() == b.size() && rtl::StartsWithIgnoreCase(a, b);
}

std::string_view NomeLocal(std::string_view nome) {
  const size_t p = nome.find(':');
  return p == std::string_view::npos ? nome : nome.substr(p + 1);
}

bool Branco(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool SoBrancos(const xmlChar* s) {
  for (std::string_view t = Nome(s); char c : t)
    if (!Branco(c)) return false;
  return true;
}

bool DSig(const xmlNode* no, std::string_view local) {
  return no != nullptr && no->type == XML_ELEMENT_NODE && Nome(no->name) == local &&
         no->ns != nullptr && Nome(no->ns->href) == kDSigNs;
}

// The element children of no, or empty when anything else than blank text lies among them.
std::vector<xmlNode*> Filhos(xmlNode* no, bool& limpo) {
  std::vector<xmlNode*> filhos;
  limpo = true;
  for (xmlNode* f = no->children; f != nullptr; f = f->next) {
    if (f->type == XML_ELEMENT_NODE)
      filhos.push_back(f);
    else if (f->type != XML_TEXT_NODE || !SoBrancos(f->content))
      limpo = false;
  }
  return filhos;
}

std::string Atributo(const xmlNode* no, const char* nome) {
  xmlChar* v = xmlGetNoNsProp(no, reinterpret_cast<const xmlChar*>(nome));
  std::string r = v == nullptr ? std::string() : reinterpret_cast<const char*>(v);
  xmlFree(v);
  return r;
}

bool TemAtributo(const xmlNode* no, const char* nome) {
  return xmlHasNsProp(no, reinterpret_cast<const xmlChar*>(nome), nullptr) != nullptr;
}

// The text of an element made only of text.
bool TextoDoElemento(const xmlNode* no, std::string& texto) {
  texto.clear();
  for (const xmlNode* f = no->children; f != nullptr; f = f->next) {
    if (f->type != XML_TEXT_NODE) return false;
    texto += Nome(f->content);
  }
  return true;
}

// The value of each Base64 character; kBrancoB64 for a blank, kIgualB64 for "=", kForaB64 for
// anything else.
constexpr uint8_t kBrancoB64 = 64, kIgualB64 = 65, kForaB64 = 255;
constexpr std::array<uint8_t, 256> kValorBase64 = [] {
  std::array<uint8_t, 256> t{};
  t.fill(kForaB64);
  const char alfabeto[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (uint8_t i = 0; i < 64; ++i) t[static_cast<unsigned char>(alfabeto[i])] = i;
  for (unsigned char c : {' ', '\t', '\r', '\n'}) t[c] = kBrancoB64;
  t['='] = kIgualB64;
  return t;
}();

// Standard Base64, blanks allowed between groups of characters (certificates and values are
// often wrapped), "=" only at the very end, nothing after it.
bool Base64Estrito(std::string_view texto, std::string& bytes) {
  // Checked and decoded in one pass, a group of four characters at a time: at most two "=", and
  // nothing but blanks and "=" after the first, so they are the last characters.
  std::string saida(texto.size() / 4 * 3 + 3, '\0');
  uint32_t grupo = 0;
  size_t k = 0, o = 0, iguais = 0;
  for (char c : texto) {
    const uint8_t v = kValorBase64[static_cast<unsigned char>(c)];
    if (v < 64) {
      if (iguais > 0) return false;
      grupo = (grupo << 6) | v;
      if (++k % 4 == 0) {
        saida[o++] = static_cast<char>(grupo >> 16);
        saida[o++] = static_cast<char>(grupo >> 8);
        saida[o++] = static_cast<char>(grupo);
        grupo = 0;
      }
    } else if (v == kIgualB64) {
      if (++iguais > 2) return false;
    } else if (v != kBrancoB64) {
      return false;
    }
  }
  if (k + iguais == 0 || (k + iguais) % 4 != 0) return false;
  if (k % 4 == 3) {  // one "=": two more bytes
    saida[o++] = static_cast<char>(grupo >> 10);
    saida[o++] = static_cast<char>(grupo >> 2);
  } else if (k % 4 == 2) {  // "==": one more byte
    saida[o++] = static_cast<char>(grupo >> 4);
  }
  saida.resize(o);
  bytes = std::move(saida);
  return !bytes.empty();
}

bool DigestDe(std::string_view uri, TSSLDgst& d) {
  if (uri == "http://www.w3.org/2000/09/xmldsig#sha1") {
    d = dgstSHA1;
  } else if (uri == "http://www.w3.org/2001/04/xmlenc#sha256") {
    d = dgstSHA256;
  } else {
    return false;
  }
  return true;
}

bool MetodoDe(std::string_view uri, TSSLDgst& d) {
  if (uri == "http://www.w3.org/2000/09/xmldsig#rsa-sha1") {
    d = dgstSHA1;
  } else if (uri == "http://www.w3.org/2001/04/xmldsig-more#rsa-sha256") {
    d = dgstSHA256;
  } else {
    return false;
  }
  return true;
}

bool LerChaveRSAForte(const std::string& der) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  std::unique_ptr<X509, decltype(&X509_free)> cert(
      d2i_X509(nullptr, &p, static_cast<long>(der.size())), X509_free);
  if (!cert || p != reinterpret_cast<const unsigned char*>(der.data()) + der.size()) return false;
  const EVP_PKEY* chave = X509_get0_pubkey(cert.get());
  return chave != nullptr && EVP_PKEY_get_base_id(chave) == EVP_PKEY_RSA &&
         EVP_PKEY_get_bits(chave) >= kBitsMinimosRSA;
}

// Decoding a certificate costs several times a public-key check, and a workstation sees the
// same few certificates over and over: the answer for the last one is kept.
bool ChaveRSAForte(const std::string& der) {
  static std::mutex mutex;
  static std::string ultimo;
  static bool forte = false;
  {
    std::lock_guard lock(mutex);
    if (!ultimo.empty() && ultimo == der) return forte;
  }
  const bool resultado = LerChaveRSAForte(der);
  std::lock_guard lock(mutex);
  ultimo = der;
  forte = resultado;
  return resultado;
}

// Document order, without recursion; f gets each element below raiz.
template <class F>
void ParaCadaElemento(xmlNode* raiz, F&& f) {
  for (xmlNode* no = raiz->children; no != nullptr;) {
    if (no->type == XML_ELEMENT_NODE) {
      f(no);
      if (no->children != nullptr) {
        no = no->children;
        continue;
      }
    }
    while (no != nullptr && no != raiz && no->next == nullptr) no = no->parent;
    no = (no == nullptr || no == raiz) ? nullptr : no->next;
  }
}

std::string ConferirTexto(std::string_view texto) {
  size_t inicio = texto.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  while (inicio < texto.size() && Branco(texto[inicio])) ++inicio;
  if (texto.compare(inicio, 5, "<?xml") == 0 &&
      (inicio + 5 < texto.size() && Branco(texto[inicio + 5]))) {
    const size_t fim = texto.find("?>", inicio);
    if (fim != std::string_view::npos) inicio = fim + 2;
  }
  // Every one of them starts with "<!" or "<?": a signed document holds none of those, and few
  // "!" or "?" at all, so the searches go by those (a vectorised search for one byte) and run to
  // the end at once. A DOCTYPE is reported before a comment, a comment before an instruction,
  // wherever each lies.
  const std::string_view resto = texto.substr(inicio);
  // Where the next "<" followed by `segundo` starts, from `de` on.
  auto procurar = [resto](char segundo, size_t de) {
    for (size_t k = de + 1; k < resto.size(); ++k) {
      const void* p = std::memchr(resto.data() + k, segundo, resto.size() - k);
      if (p == nullptr) break;
      k = static_cast<size_t>(static_cast<const char*>(p) - resto.data());
      if (resto[k - 1] == '<') return k - 1;
    }
    return std::string_view::npos;
  };
  bool comentario = false;
  for (size_t p = procurar('!', 0); p != std::string_view::npos; p = procurar('!', p + 1)) {
    if (resto.compare(p, 9, "<!DOCTYPE") == 0 || resto.compare(p, 8, "<!ENTITY") == 0)
      return "Erro: Documento assinado com DOCTYPE";
    comentario = comentario || resto.compare(p, 4, "<!--") == 0;
  }
  if (comentario) return "Erro: Documento assinado com comentário";
  if (procurar('?', 0) != std::string_view::npos)
    return "Erro: Documento assinado com instrução de processamento";
  return "";
}

// The attributes a processed document's envelope carries: its version and, as the authority
// writes it, the transmitter's address, port and connection time.
bool AtributoDoEnvelope(std::string_view nome) {
  return nome == "versao" || nome == "ipTransmissor" || nome == "nPortaCon" || nome == "dhConexao";
}

// Nothing in the text before the signed element but its ancestors' start tags, each the first
// child of the one before; their attributes only the envelope's (numbers, addresses and times)
// and namespace declarations, whose values hold nothing a tag search could take for markup. Then
// the tag reader's first match of the element's name is this element.
std::string ConferirAntecessores(std::string_view texto, xmlNode* assinado, size_t& inicio) {
  constexpr char kErro[] = "Erro: Documento assinado com conteúdo antes do elemento assinado";
  size_t profundidade = 0;
  for (xmlNode* no = assinado; no->parent != nullptr && no->parent->type == XML_ELEMENT_NODE;
       no = no->parent) {
    ++profundidade;
    xmlNode* pai = no->parent;
    for (xmlNode* f = pai->children; f != no; f = f->next)
      if (f->type != XML_TEXT_NODE || !SoBrancos(f->content)) return kErro;
    for (xmlAttr* a = pai->properties; a != nullptr; a = a->next) {
      std::string valor;
      if (a->ns != nullptr || !AtributoDoEnvelope(Nome(a->name)) || a->children == nullptr ||
          !TextoDoElemento(reinterpret_cast<xmlNode*>(a), valor))
        return kErro;
      for (char c : valor)
        if (!((c >= '0' && c <= '9') || c == '.' || c == ':' || c == '-' || c == '+' || c == 'T' ||
              c == 'Z'))
          return kErro;
    }
    for (xmlNs* ns = pai->nsDef; ns != nullptr; ns = ns->next)
      for (char c : Nome(ns->href))
        if (c == '"' || c == '\'' || c == '<' || c == '>' || c == '&' || Branco(c)) return kErro;
  }
  // The text starts with no more than the declaration: the (profundidade + 1)-th "<" opens the
  // signed element, and its name occurs nowhere before.
  const std::string_view local = Nome(assinado->name);
  const size_t nome = rtl::FindIgnoreCase(texto, local);
  if (nome == std::string_view::npos) return kErro;
  size_t abertura = std::string_view::npos, tags = 0;
  for (size_t p = texto.find('<'); p != std::string_view::npos && p < nome;
       p = texto.find('<', p + 1)) {
    if (texto.compare(p, 2, "<?") == 0) continue;
    ++tags;
    abertura = p;
  }
  if (tags != profundidade + 1 || abertura == std::string_view::npos) return kErro;
  std::string_view tag = texto.substr(abertura + 1, nome + local.size() - abertura - 1);
  const std::string_view prefixo =
      assinado->ns != nullptr && assinado->ns->prefix != nullptr ? Nome(assinado->ns->prefix) : "";
  const std::string esperado =
      prefixo.empty() ? std::string(local) : std::string(prefixo) + ":" + std::string(local);
  if (tag != esperado) return kErro;
  inicio = abertura;
  return "";
}

// Whether `bruto` starts with `canonico`, a hexadecimal character reference in `bruto` standing
// for the character itself (as the canonical form writes it, and as the tag reader decodes it)
// unless it is one that canonical form escapes. The reader keeps decimal ones as they stand.
bool MesmoTexto(std::string_view bruto, std::string_view canonico) {
  size_t b = 0, c = 0;
  while (c < canonico.size()) {
    if (b >= bruto.size()) return false;
    if (bruto[b] == '&' && b + 2 < bruto.size() && bruto[b + 1] == '#') {
      const bool hexa = bruto[b + 2] == 'x';
      if (!hexa) return false;
      const size_t fim = bruto.find(';', b);
      if (fim == std::string_view::npos || fim - b > 12) return false;
      char32_t codigo = 0;
      for (size_t k = b + (hexa ? 3 : 2); k < fim; ++k) {
        const char d = bruto[k];
        const int v = (d >= '0' && d <= '9')           ? d - '0'
                      : (hexa && d >= 'a' && d <= 'f') ? d - 'a' + 10
                      : (hexa && d >= 'A' && d <= 'F') ? d - 'A' + 10
                                                       : -1;
        if (v < 0) return false;
        codigo = codigo * (hexa ? 16 : 10) + static_cast<char32_t>(v);
      }
      if (codigo < 0x20 || codigo > 0x10FFFF || (codigo >= 0xD800 && codigo <= 0xDFFF) ||
          codigo == '&' || codigo == '<' || codigo == '>' || codigo == '"' || codigo == '\'')
        return false;
      std::string utf8;
      rtl::Utf8Append(utf8, codigo);
      if (canonico.compare(c, utf8.size(), utf8) != 0) return false;
      b = fim + 1;
      c += utf8.size();
      continue;
    }
    if (bruto[b] != canonico[c]) return false;
    ++b;
    ++c;
  }
  return true;
}

// Whether the signed element stands in the text, from its start tag at `inicio`, exactly as it
// was digested: the start tag plain (single blanks, double quotes, no references) and the rest
// byte for byte its canonical form. What our signers write is; the reader then reads the
// digested text itself.
bool NaFormaCanonica(std::string_view texto, size_t inicio, std::string_view canonico) {
  size_t i = texto.find_first_of(" >/", inicio);
  while (i != std::string_view::npos && texto[i] == ' ') {
    const size_t igual = texto.find("=\"", i);
    if (igual == std::string_view::npos) return false;
    for (size_t k = i + 1; k < igual; ++k)
      if (!rtl::IsAsciiAlnum(texto[k]) && texto[k] != ':' && texto[k] != '_' && texto[k] != '-' &&
          texto[k] != '.')
        return false;
    const size_t fim = texto.find('"', igual + 2);
    if (fim == std::string_view::npos) return false;
    if (texto.substr(igual + 2, fim - igual - 2).find_first_of("&<>'\t\r\n") !=
        std::string_view::npos)
      return false;
    i = fim + 1;
  }
  if (i == std::string_view::npos || texto[i] != '>') return false;
  // The canonical start tag carries the namespaces in scope and sorted attributes; what follows
  // it ('>' is escaped in canonical attribute values) is compared.
  const size_t fimTag = canonico.find('>');
  return fimTag != std::string_view::npos &&
         MesmoTexto(texto.substr(i + 1), canonico.substr(fimTag + 1));
}

// What the tag reader reads of the signed element, found the way the document readers look it
// up: each group by name and position in its parent's group, each leaf by name in its group and
// in its parent's, each attribute after its element's name. Deeper than the reader's levels, a
// leaf is looked up in the deepest group.
class VisaoDoLeitor {
 public:
  explicit VisaoDoLeitor(std::string texto) { leitor_.Arquivo = std::move(texto); }

  std::vector<std::string> Ler(xmlNode* assinado) {
    valores_.clear();
    const std::string nome(Nome(assinado->name));
    valores_.push_back(leitor_.rExtrai(1, nome).empty() ? "-" : "+");
    LerGrupo(assinado, 1);
    return std::move(valores_);
  }

 private:
  void LerAtributos(xmlNode* no, int nivel) {
    for (xmlAttr* a = no->properties; a != nullptr; a = a->next) {
      leitor_.Grupo = leitor_.Nivel(nivel);
      valores_.push_back(
          leitor_.rAtributo(std::string(Nome(a->name)) + "=", std::string(Nome(no->name)))
              .AsString());
    }
  }

  void LerFolha(const std::string& nome, int nivel) {
    leitor_.Grupo = leitor_.Nivel(nivel);
    valores_.push_back(leitor_.rCampo(fiscal::tcStr, nome).AsString());
    // Numbers and dates are read from the text as it stands, entities and all.
    valores_.push_back(leitor_.rCampo(fiscal::tcEsp, nome).AsString());
  }

  void LerGrupo(xmlNode* no, int nivel) {
    LerAtributos(no, nivel);
    std::vector<std::pair<std::string_view, int>> vistos;
    for (xmlNode* f = no->children; f != nullptr; f = f->next) {
      if (f->type != XML_ELEMENT_NODE) continue;
      const std::string nome(Nome(f->name));
      int item = 1;
      for (auto& [n, k] : vistos)
        if (n == nome) item = ++k;
      if (item == 1) vistos.emplace_back(Nome(f->name), 1);
      const bool folha = xmlFirstElementChild(f) == nullptr;
      if (nivel + 1 >= fiscal::TLeitor::kNiveis) {
        // Beyond the reader's levels: its leaves, by name, in the deepest group.
        if (folha) LerFolha(nome, nivel);
        ParaCadaElemento(f, [&](xmlNode* d) {
          if (xmlFirstElementChild(d) == nullptr) LerFolha(std::string(Nome(d->name)), nivel);
        });
        continue;
      }
      if (folha && item == 1) LerFolha(nome, nivel);
      valores_.push_back(leitor_.rExtrai(nivel + 1, nome, "", item).empty() ? "-" : "+");
      if (folha) {
        LerFolha(nome, nivel + 1);
        LerAtributos(f, nivel + 1);
      } else {
        LerGrupo(f, nivel + 1);
      }
    }
  }

  fiscal::TLeitor leitor_;
  std::vector<std::string> valores_;
};

// The reader's view of the signed element in the text against its view of the canonical form,
// whole texts read as they stand and with the named entities expanded first (as a document is
// loaded). False when they differ or the reader fails on either.
bool LeituraIgual(std::string_view texto, std::string_view canonico, xmlNode* assinado) {
  try {
    for (bool expandir : {false, true}) {
      auto preparar = [expandir](std::string_view t) {
        return expandir ? fiscal::TratarEntidadesXML(t, true, true) : std::string(t);
      };
      if (VisaoDoLeitor(preparar(texto)).Ler(assinado) !=
          VisaoDoLeitor(preparar(canonico)).Ler(assinado))
        return false;
    }
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// What the reader reads of the signed element must be what was digested. Issuers write it in
// any equivalent form (attributes in another order, "<x/>", inherited or redundant namespace
// declarations, single quotes, character references, blanks inside tags, CR LF): a text not in
// canonical form is accepted when the reader reads from it just what it reads from the canonical
// form, and refused when it would read other values (an end tag written "</x >", a CDATA
// section, text it keeps as it stands).
std::string ConferirFormaCanonica(std::string_view texto, xmlDoc* doc, xmlNode* assinado,
                                  size_t inicio, std::string& canonico) {
  constexpr char kErro[] = "Erro: Elemento assinado fora da forma canônica";
  if (!xml::Canonicalizar(doc, xml::NaSubarvore, assinado, canonico)) return kErro;
  if (NaFormaCanonica(texto, inicio, canonico)) return "";
  // Each element read searches its parent's group: the cost grows with elements times size,
  // so a document too big for it is refused rather than read for minutes.
  size_t elementos = 1;
  ParaCadaElemento(assinado, [&](xmlNode*) { ++elementos; });
  if (elementos * std::max(texto.size(), canonico.size()) > kLeituraMaxima) return kErro;
  return LeituraIgual(texto, canonico, assinado) ? "" : kErro;
}

}  // namespace

bool NoDoAlvo(const TAssinaturaConferida& c, const xmlNode* no) {
  bool dentro = false;
  for (const xmlNode* n = no; n != nullptr; n = n->parent) {
    if (n == c.assinatura) return false;
    if (n == c.alvo) dentro = true;
  }
  return dentro;
}

std::string ConferirDocumentoAssinado(std::string_view texto, xmlDoc* doc,
                                      const std::string& infElement, const std::string& idAttr,
                                      TAssinaturaConferida& c) {
  c = TAssinaturaConferida{};
  if (std::string m = ConferirTexto(texto); !m.empty()) return m;
  xmlNode* raiz = xmlDocGetRootElement(doc);
  if (raiz == nullptr) return "Erro: Falha ao localizar o nó Raiz";
  const std::string atributo = idAttr.empty() ? "Id" : idAttr;

  // The signature: the one Signature of the document's signed part, read from the tree.
  std::vector<xmlNode*> assinaturas;
  if (DSig(raiz, "Signature")) assinaturas.push_back(raiz);
  ParaCadaElemento(raiz, [&](xmlNode* no) {
    if (Nome(no->name) == "Signature") assinaturas.push_back(no);
  });
  if (assinaturas.empty()) return "Erro: Falha ao localizar o nó de Assinatura";

  // The signed element: by name, or the one the reference names.
  const std::string_view local = NomeLocal(infElement);
  std::vector<xmlNode*> candidatos;
  if (!local.empty()) {
    if (IgualSemCaixa(Nome(raiz->name), local)) candidatos.push_back(raiz);
    ParaCadaElemento(raiz, [&](xmlNode* no) {
      if (IgualSemCaixa(Nome(no->name), local)) candidatos.push_back(no);
    });
  }

  // Shape of the signature (the first found; a second is refused below).
  xmlNode* sig = assinaturas.front();
  if (!DSig(sig, "Signature")) return "Erro: Falha ao localizar o nó de Assinatura";
  constexpr char kForma[] = "Erro: Assinatura fora do padrão";
  bool limpo = false;
  std::vector<xmlNode*> partes = Filhos(sig, limpo);
  if (!limpo || partes.size() != 3 || !DSig(partes[0], "SignedInfo") ||
      !DSig(partes[1], "SignatureValue") || !DSig(partes[2], "KeyInfo"))
    return kForma;
  c.assinatura = sig;
  c.signedInfo = partes[0];
  c.keyInfo = partes[2];
  std::vector<xmlNode*> si = Filhos(c.signedInfo, limpo);
  if (!limpo || si.size() != 3 || !DSig(si[0], "CanonicalizationMethod") ||
      !DSig(si[1], "SignatureMethod") || !DSig(si[2], "Reference"))
    return kForma;
  if (Atributo(si[0], "Algorithm") != kC14N || si[0]->children != nullptr ||
      !MetodoDe(Atributo(si[1], "Algorithm"), c.metodo) || si[1]->children != nullptr)
    return "Erro: Algoritmo de assinatura não suportado";
  xmlNode* referencia = si[2];
  std::vector<xmlNode*> ref = Filhos(referencia, limpo);
  if (!limpo || ref.size() != 3 || !DSig(ref[0], "Transforms") || !DSig(ref[1], "DigestMethod") ||
      !DSig(ref[2], "DigestValue") || !TemAtributo(referencia, "URI"))
    return kForma;
  std::vector<xmlNode*> transformacoes = Filhos(ref[0], limpo);
  if (!limpo || transformacoes.empty() || transformacoes.size() > 2) return kForma;
  for (xmlNode* t : transformacoes) {
    const std::string alg = Atributo(t, "Algorithm");
    if (!DSig(t, "Transform") || t->children != nullptr || (alg != kEnveloped && alg != kC14N))
      return "Erro: Transformação não suportada na assinatura";
  }
  if (!DigestDe(Atributo(ref[1], "Algorithm"), c.digest) || ref[1]->children != nullptr)
    return "Erro: Algoritmo de digest não suportado";
  std::string texto64;
  if (!TextoDoElemento(ref[2], texto64) || !Base64Estrito(texto64, c.digestValue))
    return "Erro: DigestValue inválido";
  if (!TextoDoElemento(partes[1], texto64) || !Base64Estrito(texto64, c.signatureValue))
    return "Erro: SignatureValue inválido";
  std::vector<xmlNode*> chave = Filhos(c.keyInfo, limpo);
  std::vector<xmlNode*> dados = chave.size() == 1 ? Filhos(chave[0], limpo) : chave;
  if (!limpo || chave.size() != 1 || !DSig(chave[0], "X509Data") || dados.size() != 1 ||
      !DSig(dados[0], "X509Certificate") || !TextoDoElemento(dados[0], texto64) ||
      !Base64Estrito(texto64, c.certificadoDER))
    return "Erro: Falha ao ler a Chave Publica do Certificado";
  c.certificado64 = std::move(texto64);
  if (!ChaveRSAForte(c.certificadoDER))
    return "Erro: Certificado sem chave RSA de pelo menos 2048 bits";

  // The reference: "" (the whole document) or "#" and the signed element's identifier.
  const std::string uri = Atributo(referencia, "URI");
  if (!uri.empty() &&
      (uri[0] != '#' || uri.size() == 1 || uri.find_first_of("()'\" ", 1) != std::string::npos))
    return "Erro: URI de referência não suportada: " + rtl::Utf8Cut(uri, 64);
  if (local.empty() && !uri.empty()) {
    ParaCadaElemento(raiz, [&](xmlNode* no) {
      if (Atributo(no, atributo.c_str()) == uri.substr(1)) candidatos.push_back(no);
    });
    if (Atributo(raiz, atributo.c_str()) == uri.substr(1))
      candidatos.insert(candidatos.begin(), raiz);
  }
  // A processed document holds, after the signed one, the authority's answer, whose element may
  // carry the same name (eventoCTe/infEvento, then retEventoCTe/infEvento): the signed element
  // is the first, and any other lies outside its document.
  if (candidatos.size() > 1 && candidatos.front()->parent != nullptr &&
      candidatos.front()->parent->type == XML_ELEMENT_NODE &&
      std::none_of(candidatos.begin() + 1, candidatos.end(), [&](const xmlNode* outro) {
        for (const xmlNode* n = outro; n != nullptr; n = n->parent)
          if (n == candidatos.front()->parent) return true;
        return false;
      }))
    candidatos.resize(1);
  const std::string nomeInf = local.empty() ? std::string("assinado") : std::string(local);
  if (candidatos.size() != 1) return "Erro: O documento deve ter exatamente um elemento " + nomeInf;
  c.assinado = candidatos.front();
  if (!uri.empty()) {
    c.atributoId =
        xmlHasNsProp(c.assinado, reinterpret_cast<const xmlChar*>(atributo.c_str()), nullptr);
    if (c.atributoId == nullptr || Atributo(c.assinado, atributo.c_str()) != uri.substr(1))
      return "Erro: A referência da assinatura não aponta para o elemento " + nomeInf;
  }
  c.alvo = uri.empty() ? raiz : c.assinado;

  // Where the layouts put it: the signed element first in its parent, then at most its
  // supplement group, then the signature, the only one of the signed document.
  xmlNode* documento = c.assinado->parent;
  if (documento == nullptr || documento->type != XML_ELEMENT_NODE)
    return "Erro: Assinatura fora do lugar";
  for (xmlNode* outra : assinaturas)
    for (xmlNode* n = outra; n != nullptr; n = n->parent)
      if (n == documento && outra != sig) return "Erro: Documento com mais de uma assinatura";
  size_t inicio = 0;
  if (std::string m = ConferirAntecessores(texto, c.assinado, inicio); !m.empty()) return m;
  if (std::string m = ConferirFormaCanonica(texto, doc, c.assinado, inicio, c.canonico); !m.empty())
    return m;
  std::vector<xmlNode*> irmaos = Filhos(documento, limpo);
  const std::string supl = std::string(Nome(c.assinado->name)) + "Supl";
  if (!limpo || sig->parent != documento || irmaos.size() < 2 || irmaos.size() > 3 ||
      irmaos.front() != c.assinado || irmaos.back() != sig ||
      (irmaos.size() == 3 && !IgualSemCaixa(Nome(irmaos[1]->name), supl)))
    return "Erro: Assinatura fora do lugar";
  return "";
}

namespace {

bool ComecaCom(std::string_view nome, std::string_view prefixo) {
  return nome.size() > prefixo.size() && nome.substr(0, prefixo.size()) == prefixo;
}

bool TemAssinatura(xmlNode* no) {
  bool tem = false;
  ParaCadaElemento(no, [&](xmlNode* d) { tem = tem || Nome(d->name) == "Signature"; });
  return tem;
}

// The byte ranges of the root's element children in the text, [inicio, fim). False for a text
// this scan does not follow (a CDATA section, a tag left open).
bool FilhosDaRaiz(std::string_view texto, std::vector<std::pair<size_t, size_t>>& filhos) {
  size_t profundidade = 0;
  for (size_t p = texto.find('<'); p != std::string_view::npos; p = texto.find('<', p)) {
    if (texto.compare(p, 2, "<?") == 0) {
      const size_t fim = texto.find("?>", p);
      if (fim == std::string_view::npos) return false;
      p = fim + 2;
      continue;
    }
    if (texto.compare(p, 2, "<!") == 0) return false;
    // The end of the tag, '>' inside a quoted value skipped.
    size_t fim = p + 1;
    char aspa = 0;
    for (; fim < texto.size(); ++fim) {
      const char ch = texto[fim];
      if (aspa != 0) {
        if (ch == aspa) aspa = 0;
      } else if (ch == '"' || ch == '\'') {
        aspa = ch;
      } else if (ch == '>') {
        break;
      }
    }
    if (fim >= texto.size()) return false;
    if (texto[p + 1] == '/') {
      if (profundidade == 0) return false;
      if (--profundidade == 1) filhos.back().second = fim + 1;
    } else {
      const bool vazio = texto[fim - 1] == '/';
      if (profundidade == 1) filhos.emplace_back(p, vazio ? fim + 1 : std::string_view::npos);
      if (!vazio) ++profundidade;
    }
    p = fim + 1;
  }
  return profundidade == 0 && std::all_of(filhos.begin(), filhos.end(), [](const auto& f) {
           return f.second != std::string_view::npos;
         });
}

// The child's text standing alone: the namespace declarations it inherits from the root
// written into its start tag, so that its canonical form is the one digested in the answer.
bool TextoIsolado(std::string_view texto, xmlNode* raiz, xmlNode* filho, std::string& isolado) {
  std::string declaracoes;
  for (xmlNs* ns = raiz->nsDef; ns != nullptr; ns = ns->next) {
    bool propria = false;
    for (xmlNs* d = filho->nsDef; d != nullptr; d = d->next)
      propria = propria || Nome(d->prefix) == Nome(ns->prefix);
    if (propria) continue;
    const std::string_view href = Nome(ns->href);
    if (href.find_first_of("\"<&") != std::string_view::npos) return false;
    declaracoes +=
        ns->prefix == nullptr ? " xmlns=\"" : " xmlns:" + std::string(Nome(ns->prefix)) + "=\"";
    declaracoes += href;
    declaracoes += '"';
  }
  const size_t nome = texto.find_first_of(" \t\r\n/>");
  if (nome == std::string_view::npos) return false;
  isolado.assign(texto.substr(0, nome));
  isolado += declaracoes;
  isolado += texto.substr(nome);
  return true;
}

}  // namespace

std::string PartesAssinadas(const std::string& texto, const std::string& infElement,
                            std::vector<TParteAssinada>& partes) {
  partes.clear();
  // Most documents carry no processed event: they are verified as they stand, unparsed here.
  if (texto.find("procEvento") == std::string::npos) return "";
  if (std::string m = ConferirTexto(texto); !m.empty()) return m;
  xml::DocXmlPtr doc = xml::LerDocumentoXml(texto);
  xmlNode* raiz = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
  if (raiz == nullptr) return "";  // the verifier reports it
  std::vector<xmlNode*> filhos;
  for (xmlNode* f = raiz->children; f != nullptr; f = f->next)
    if (f->type == XML_ELEMENT_NODE) filhos.push_back(f);
  const bool processado = ComecaCom(Nome(raiz->name), "procEvento");
  const bool resposta =
      !processado && std::any_of(filhos.begin(), filhos.end(), [](const xmlNode* f) {
        return ComecaCom(Nome(f->name), "procEvento");
      });
  if (!processado && !resposta) return "";
  constexpr char kErro[] = "Erro: Documento assinado com conteúdo antes do elemento assinado";
  std::vector<std::pair<size_t, size_t>> trechos;
  if (!FilhosDaRaiz(texto, trechos) || trechos.size() != filhos.size()) return kErro;
  if (processado) partes.push_back({texto, infElement});
  // What the answer holds outside the documents verified is read by the tag reader after the
  // named entities are expanded: no '&' there but "&amp;", which stays text.
  size_t desde = 0;
  auto foraSoTexto = [&](size_t ate) {
    const std::string_view t = std::string_view(texto).substr(desde, ate - desde);
    for (size_t e = t.find('&'); e != std::string_view::npos; e = t.find('&', e + 1))
      if (t.compare(e, 5, "&amp;") != 0) return false;
    return true;
  };
  for (xmlAttr* a = raiz->properties; a != nullptr; a = a->next)
    if (a->ns != nullptr) return kErro;
  for (size_t i = 0; i < filhos.size(); ++i) {
    xmlNode* f = filhos[i];
    const std::string_view nome = Nome(f->name);
    const std::string_view trecho =
        std::string_view(texto).substr(trechos[i].first, trechos[i].second - trechos[i].first);
    const std::string_view tag = trecho.substr(1, trecho.find_first_of(" \t\r\n/>") - 1);
    if (NomeLocal(tag) != nome) return kErro;
    const bool evento = ComecaCom(nome, "procEvento");
    if (!TemAssinatura(f)) {
      // An event in an answer is read as the issuer's: it must carry the issuer's signature.
      if (resposta && evento) return "Erro: Falha ao localizar o nó de Assinatura";
      continue;
    }
    std::string elemento;
    if (processado) {
      if (!ComecaCom(nome, "retEvento")) {
        // The event itself, verified as the whole text above. Its own element lies outside
        // what its signature covers, and the event readers find the event by that name: under
        // any other they would pass it by and read an unsigned one further on.
        const std::string_view tipo = Nome(raiz->name).substr(std::strlen("procEvento"));
        if (tag != "evento" + std::string(tipo)) return "Erro: Assinatura fora do lugar";
        continue;
      }
      elemento = "infEvento";
    } else if (evento) {
      elemento = "infEvento";
    } else if (ComecaCom(nome, "prot")) {
      elemento = "infProt";
    } else {
      return kErro;
    }
    std::string isolado;
    if (!TextoIsolado(trecho, raiz, f, isolado)) return kErro;
    if (resposta && !foraSoTexto(trechos[i].first)) return kErro;
    desde = trechos[i].second;
    // A processed event in an answer is verified as one, its authority's answer included.
    std::vector<TParteAssinada> dentro;
    if (evento)
      if (std::string m = PartesAssinadas(isolado, elemento, dentro); !m.empty()) return m;
    if (dentro.empty()) dentro.push_back({std::move(isolado), elemento});
    for (TParteAssinada& d : dentro) partes.push_back(std::move(d));
    // Each costs a key check: an answer carries a few events, not thousands.
    if (partes.size() > kPartesMaximas) return "Erro: Documentos assinados demais na resposta";
  }
  if (resposta && !foraSoTexto(texto.size())) return kErro;
  if (partes.empty()) return "Erro: Falha ao localizar o nó de Assinatura";
  return "";
}

}  // namespace dfe
