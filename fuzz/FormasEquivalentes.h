// Rewrites of an XML text into other forms of the same document, as other issuers write them:
// attributes in another order, in single quotes, with blanks and line ends between them; empty
// elements as "<x/>", "<x />" or "<x></x>"; characters of text as references ("&#233;",
// "&#xE9;"); CR LF line ends; a redundant namespace declaration. Every rewrite keeps what a
// signature covers (the canonical form), so a signed document stays signed. The text must be
// plain markup: elements, attributes in double or single quotes, text, a leading declaration, no
// comments, CDATA or DOCTYPE. Shared by the signature tests and the fuzz target.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace formas {

// Asked once per place a rewrite could apply: true to apply it there.
using Escolha = std::function<bool()>;

struct Tag {
  enum Tipo { Texto, Abertura, Fechamento, Declaracao } tipo = Texto;
  std::string nome;                                            // of an element
  std::vector<std::pair<std::string, std::string>> atributos;  // value as written, quotes off
  bool vazia = false;                                          // "<x/>"
  std::string texto;                                           // of Texto and Declaracao
};

inline bool Branco(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The text as tags and texts; empty when it is not plain markup.
inline std::vector<Tag> Separar(std::string_view xml) {
  std::vector<Tag> tags;
  size_t i = 0;
  while (i < xml.size()) {
    if (xml[i] != '<') {
      const size_t fim = xml.find('<', i);
      Tag t;
      t.texto =
          std::string(xml.substr(i, fim == std::string_view::npos ? xml.size() - i : fim - i));
      tags.push_back(std::move(t));
      if (fim == std::string_view::npos) break;
      i = fim;
      continue;
    }
    if (xml.compare(i, 2, "<?") == 0) {
      const size_t fim = xml.find("?>", i);
      if (fim == std::string_view::npos) return {};
      Tag t;
      t.tipo = Tag::Declaracao;
      t.texto = std::string(xml.substr(i, fim + 2 - i));
      tags.push_back(std::move(t));
      i = fim + 2;
      continue;
    }
    if (xml.compare(i, 2, "<!") == 0) return {};
    const size_t fim = xml.find('>', i);
    if (fim == std::string_view::npos) return {};
    Tag t;
    std::string_view dentro = xml.substr(i + 1, fim - i - 1);
    if (!dentro.empty() && dentro[0] == '/') {
      t.tipo = Tag::Fechamento;
      dentro.remove_prefix(1);
      while (!dentro.empty() && Branco(dentro.back())) dentro.remove_suffix(1);
      t.nome = std::string(dentro);
    } else {
      t.tipo = Tag::Abertura;
      if (!dentro.empty() && dentro.back() == '/') {
        t.vazia = true;
        dentro.remove_suffix(1);
      }
      size_t k = 0;
      while (k < dentro.size() && !Branco(dentro[k])) ++k;
      t.nome = std::string(dentro.substr(0, k));
      while (true) {
        while (k < dentro.size() && Branco(dentro[k])) ++k;
        if (k >= dentro.size()) break;
        const size_t igual = dentro.find('=', k);
        if (igual == std::string_view::npos) return {};
        size_t fimNome = igual;
        while (fimNome > k && Branco(dentro[fimNome - 1])) --fimNome;
        size_t q = igual + 1;
        while (q < dentro.size() && Branco(dentro[q])) ++q;
        if (q >= dentro.size() || (dentro[q] != '"' && dentro[q] != '\'')) return {};
        const size_t fecha = dentro.find(dentro[q], q + 1);
        if (fecha == std::string_view::npos) return {};
        t.atributos.emplace_back(std::string(dentro.substr(k, fimNome - k)),
                                 std::string(dentro.substr(q + 1, fecha - q - 1)));
        k = fecha + 1;
      }
    }
    tags.push_back(std::move(t));
    i = fim + 1;
  }
  return tags;
}

// How each start tag is written back.
struct Escrita {
  bool inverter = false;  // attributes in reverse order
  char aspas = '"';       // ' only for values without one
  std::string antesDoAtributo = " ";
  std::string emVoltaDoIgual;  // around "="
  std::string antesDoFim;      // before ">" or "/>"
  int vazia = 0;               // an empty element: 0 as read, 1 "<x/>", 2 "<x />", 3 "<x></x>"
};

inline std::string Abertura(const Tag& t, const Escrita& e) {
  std::string s = "<" + t.nome;
  std::vector<std::pair<std::string, std::string>> atributos = t.atributos;
  if (e.inverter) std::reverse(atributos.begin(), atributos.end());
  for (const auto& [nome, valor] : atributos) {
    const char aspas = e.aspas == '\'' && valor.find('\'') == std::string::npos ? '\'' : '"';
    // A value read in the other quotes may hold this one.
    std::string v;
    for (char c : valor) {
      if (c == aspas)
        v += aspas == '"' ? "&quot;" : "&apos;";
      else
        v += c;
    }
    s += e.antesDoAtributo + nome + e.emVoltaDoIgual + "=" + e.emVoltaDoIgual + aspas + v + aspas;
  }
  return s + e.antesDoFim;
}

// Characters of a text as references, those chosen: decimal and hexadecimal in turn. Entities
// and references already there stay.
inline std::string Referencias(std::string_view texto, const Escolha& escolher, bool& hexa) {
  std::string s;
  for (size_t i = 0; i < texto.size();) {
    const auto b = static_cast<unsigned char>(texto[i]);
    if (b == '&') {
      const size_t fim = texto.find(';', i);
      const size_t n = fim == std::string_view::npos ? texto.size() - i : fim + 1 - i;
      s += texto.substr(i, n);
      i += n;
      continue;
    }
    const size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    const bool letra = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || b >= 0x80;
    if (!letra || i + n > texto.size() || !escolher()) {
      s += texto.substr(i, n);
      i += n;
      continue;
    }
    uint32_t codigo = n == 1 ? b : b & (0xFF >> (n + 1));
    for (size_t k = 1; k < n; ++k) codigo = (codigo << 6) | (texto[i + k] & 0x3F);
    char buf[16];
    std::snprintf(buf, sizeof buf, hexa ? "&#x%X;" : "&#%u;", codigo);
    s += buf;
    hexa = !hexa;
    i += n;
  }
  return s;
}

struct Opcoes {
  bool ordem = false, aspasSimples = false, brancos = false, referencias = false, crlf = false;
  int vazias = 0;  // Escrita::vazia
  // A redundant xmlns="namespace" on the chosen elements in that default namespace.
  std::string namespaceRedundante;
};

// The text in the forms chosen; empty when it is not plain markup. Text inside a Signature is
// left as it is (its Base64 values are read as text by every verifier alike).
inline std::string Reescrever(std::string_view xml, const Opcoes& o, const Escolha& escolher) {
  const std::vector<Tag> tags = Separar(xml);
  if (tags.empty()) return {};
  std::string s;
  int assinatura = 0;
  bool hexa = false;
  std::vector<std::string> escopo;  // the default namespace in scope, per open element
  for (size_t i = 0; i < tags.size(); ++i) {
    const Tag& t = tags[i];
    switch (t.tipo) {
      case Tag::Declaracao:
        s += t.texto;
        break;
      case Tag::Texto: {
        std::string texto = t.texto;
        if (o.referencias && assinatura == 0 && !escopo.empty())
          texto = Referencias(texto, escolher, hexa);
        if (o.crlf) {
          std::string c;
          for (char ch : texto) {
            if (ch == '\n') c += '\r';
            c += ch;
          }
          texto = std::move(c);
        }
        s += texto;
        break;
      }
      case Tag::Fechamento:
        if (t.nome == "Signature" || t.nome.ends_with(":Signature")) --assinatura;
        if (!escopo.empty()) escopo.pop_back();
        s += "</" + t.nome + ">";
        break;
      case Tag::Abertura: {
        if (t.nome == "Signature" || t.nome.ends_with(":Signature")) ++assinatura;
        std::string ns = escopo.empty() ? std::string() : escopo.back();
        Tag nova = t;
        for (const auto& [n, v] : t.atributos)
          if (n == "xmlns") ns = v;
        // On a group only: the tag reader reads a leaf by its bare tag.
        const bool grupo =
            !t.vazia && ((i + 1 < tags.size() && tags[i + 1].tipo == Tag::Abertura) ||
                         (i + 2 < tags.size() && tags[i + 1].tipo == Tag::Texto &&
                          tags[i + 2].tipo == Tag::Abertura));
        if (!o.namespaceRedundante.empty() && grupo && ns == o.namespaceRedundante &&
            !escopo.empty() && escopo.back() == ns && t.nome.find(':') == std::string::npos &&
            escolher())
          nova.atributos.emplace_back("xmlns", ns);
        Escrita e;
        e.inverter = o.ordem && nova.atributos.size() > 1 && escolher();
        e.aspas = o.aspasSimples && !nova.atributos.empty() && escolher() ? '\'' : '"';
        if (o.brancos && !nova.atributos.empty() && escolher()) {
          e.antesDoAtributo = "\r\n\t ";
          e.emVoltaDoIgual = " ";
          e.antesDoFim = "\n";
        }
        // Empty: "<x/>" as read, or an start tag followed at once by its end tag.
        const bool seguidaDoFim = !t.vazia && i + 1 < tags.size() &&
                                  tags[i + 1].tipo == Tag::Fechamento && tags[i + 1].nome == t.nome;
        const bool vazia = t.vazia || seguidaDoFim;
        int forma = vazia && o.vazias != 0 && escolher() ? o.vazias : 0;
        if (vazia && forma == 0) forma = t.vazia ? 1 : 3;
        if (vazia) {
          if (forma == 2) e.antesDoFim += " ";
          s += Abertura(nova, e) + (forma == 3 ? "></" + t.nome + ">" : "/>");
          if (seguidaDoFim) ++i;
          if (t.nome == "Signature" || t.nome.ends_with(":Signature")) --assinatura;
        } else {
          s += Abertura(nova, e) + ">";
          escopo.push_back(ns);
        }
        break;
      }
    }
  }
  return s;
}

}  // namespace formas
