// Writer of fiscal XML texts: the caller walks its own data and writes group tags and leaf
// elements in document order; every content problem becomes one line of ListaDeAlertas instead
// of an exception, and the caller decides success by that list being empty.
#pragma once

#include <bitset>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fiscal/FiscalEnums.h"
#include "platform/rtl/StringList.h"
#include "platform/rtl/Variant.h"

namespace fiscal {

class TGerador;

// Options of the XML writer.
class TGeradorOpcoes {
 public:
  char DecimalChar = '.';
  // Test the fields and record alerts, write no field.
  bool SomenteValidar = false;
  // Indent every line and end it with CR LF.
  bool IdentarXML = false;
  // Collapse runs of blanks and replace accented letters in cleaned field texts.
  bool RetirarEspacos = true;
  bool RetirarAcentos = true;
  // Pass cleaned field texts through the 8-bit code page, whose missing characters become "?".
  // Off (and without RetirarAcentos), a field keeps every character of its UTF-8 text.
  bool LimitarAPaginaDeCodigo = true;
  int TamanhoIdentacao = 3;
  // Write whole decimal values without decimals.
  bool SuprimirDecimais = false;
  // An empty required element as one self-closed tag instead of a start and an end tag.
  bool TagVaziaNoFormatoResumido = true;
  std::string FormatoAlerta = "TAG:%TAGNIVEL% ID:%ID%/%TAG%(%DESCRICAO%) - %MSG%.";
  // Kept for callers; the writer itself replaces line breaks in field texts by ";".
  std::string QuebraLinha;

 private:
  friend class TGerador;
  int nivelIdentacao_ = 0;
};

class TGerador {
 public:
  TGeradorOpcoes& Opcoes() { return opcoes_; }
  const TGeradorOpcoes& Opcoes() const { return opcoes_; }

  rtl::TStringList ListaDeAlertas;
  rtl::TStringList LayoutArquivoTXT;
  std::string ArquivoFormatoXML;
  std::string ArquivoFormatoTXT;
  // Upper-cased identifier of the last group written.
  std::string IDNivel;
  // Namespace prefix of wCampoNFSe and wGrupoNFSe.
  std::string Prefixo;
  // "|name|name|" lists: groups kept out of the alert path, and groups that lower the
  // indentation by one more level. A tag is listed when it begins with an entry.
  std::string TagsForaDoCaminho;
  std::string TagsQueRecuam;

  // A start tag (name and optional attributes), a closing tag ("/name"), a self-closed tag
  // ("name/") or a declaration ("?xml ...?").
  void wGrupo(const std::string& tag, const std::string& id = "", bool identar = true);
  // One leaf element. min and max bound the length of the written text (decimal types count
  // their digits without the separator); ocorrencias is 1 for required, 0 for optional.
  void wCampo(TpcnTipoCampo tipo, const std::string& id, const std::string& tag, int min, int max,
              int ocorrencias, const rtl::Variant& valor, const std::string& descricao = "",
              bool parseTextoXML = true, const std::string& atributo = "");
  // wCampo for writers that hold names and descriptions as literals: nothing is copied on the
  // way in, and a text value needs no Variant. The same output and alerts as wCampo with
  // parseTextoXML and no attribute.
  void wCampoTexto(TpcnTipoCampo tipo, std::string_view id, std::string_view tag, int min, int max,
                   int ocorrencias, std::string_view valor, std::string_view descricao = {});
  void wCampoValor(TpcnTipoCampo tipo, std::string_view id, std::string_view tag, int min, int max,
                   int ocorrencias, const rtl::Variant& valor, std::string_view descricao = {});
  // CPF for 1 to 11 digits, otherwise CNPJ, each with its check.
  void wCampoCNPJCPF(const std::string& id1, const std::string& id2, const std::string& cnpjcpf,
                     bool obrigatorio = true, bool preencheZeros = true);
  // The document of a Brazilian party (country 1058) with its check; an empty element for
  // any other country.
  void wCampoCNPJ(const std::string& id, const std::string& cnpj, int cPais,
                  bool obrigatorio = true);
  void wCampoCPF(const std::string& id, const std::string& cpf, int cPais, bool obrigatorio = true);
  void wAlerta(const std::string& id, const std::string& tag, const std::string& descricao,
               const std::string& alerta);
  // Appends XML built elsewhere unchanged.
  void wTexto(const std::string& texto);
  // Saves the XML (or TXT) output as UTF-8 lines ending in CR LF. Raises rtl::EInOutError.
  bool SalvarArquivo(const std::string& caminhoArquivo, TpcnFormatoGravacao formato = fgXML) const;

  // TXT output; inactive unless LayoutArquivoTXT is filled.
  void gtNivel(const std::string& id);
  void gtCampo(const std::string& tag, const std::string& conteudo);
  void gtAjustarRegistros(const std::string& id);

  // wCampo and wGrupo with Prefixo before the tag name.
  void wCampoNFSe(TpcnTipoCampo tipo, const std::string& id, const std::string& tag, int min,
                  int max, int ocorrencias, const rtl::Variant& valor,
                  const std::string& descricao = "", bool parseTextoXML = true,
                  const std::string& atributo = "");
  void wGrupoNFSe(const std::string& tag, const std::string& id = "", bool identar = true);

 private:
  // The writing steps behind the public entries, on texts already trimmed. A field takes its
  // value from `valor` or, when it is null, from the text `valorTexto`.
  void EscreverCampo(TpcnTipoCampo tipo, std::string_view id, std::string_view tag, int min,
                     int max, int ocorrencias, const rtl::Variant* valor,
                     std::string_view valorTexto, std::string_view descricao, bool parseTextoXML,
                     std::string_view atributo);
  void EscreverGrupo(std::string_view tag, std::string_view id, bool identar);
  // The document of a Brazilian party (country 1058) with its check; an empty element otherwise.
  void CampoDocumentoDaParte(std::string_view id, std::string_view documento, int cPais,
                             bool obrigatorio, std::string_view tag, int tamanho,
                             std::string_view descricao, bool (*valido)(std::string_view));
  void Alerta(std::string_view id, std::string_view tag, std::string_view descricao,
              std::string_view alerta);
  void AcrescentarIdentacao();

  // The entries of a "|name|name|" list (position and size) and their first characters, read
  // again only when the list changes: most tags begin with none of them.
  struct TIniciaisDaLista {
    std::string lista;
    std::bitset<256> iniciais;
    std::vector<std::pair<size_t, size_t>> entradas;
    bool lida = false;
  };
  bool NaLista(std::string_view tag, const std::string& lista, TIniciaisDaLista& iniciais);
  static void LerLista(const std::string& lista, TIniciaisDaLista& iniciais);

  TGeradorOpcoes opcoes_;
  TIniciaisDaLista foraDoCaminho_;
  TIniciaisDaLista queRecuam_;
  // The open groups as written, for the alert lines.
  std::string caminhoDeTags_;
};

}  // namespace fiscal
