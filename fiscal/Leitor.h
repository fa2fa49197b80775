// Reader of fiscal XML texts by plain tag search, without a document tree: groups are cut level
// by level out of the text, and leaf elements and attributes are read out of the current group.
#pragma once

#include <array>
#include <istream>
#include <string>
#include <string_view>

#include "fiscal/FiscalEnums.h"
#include "platform/rtl/Variant.h"

namespace fiscal {

// The content of a leaf element as the characters of a value that is no text (a number, a
// date): character references decoded and CDATA sections taken as the characters they hold,
// trimmed. rtl::EConvertError for a reference to no character.
std::string CaracteresDoValor(std::string_view conteudo);

class TLeitor {
 public:
  static constexpr int kNiveis = 10;

  // The whole text and the current group that rCampo, rCampoCNPJCPF and rAtributo search.
  std::string Arquivo;
  std::string Grupo;

  // Reads the file as lines (UTF-8 or Windows-1252, a byte-order mark honoured) joined with
  // CR LF. Raises rtl::EInOutError when the file cannot be read or holds more than
  // xml::kTamanhoMaximoXml bytes (naming it); Arquivo is then kept as it was.
  bool CarregarArquivo(const std::string& caminhoArquivo);
  // The stream's bytes from its position, as they are. Raises rtl::EInOutError when a read fails.
  bool CarregarArquivo(std::istream& stream);

  // Cuts the item-th group (from 1) between the tags out of level nivel - 1 and keeps it as
  // level nivel and as Grupo; an empty group written "<tag/>" is that tag. Level 0 is Arquivo.
  // nivel must be 1 to 9 (rtl::EListError).
  std::string rExtrai(int nivel, const std::string& tagInicio, const std::string& tagFim = "",
                      int item = 1);

  // One leaf element of Grupo, found whatever the case of its tag; empty or 0 when missing, or
  // when the stop tag comes before it.
  rtl::Variant rCampo(TpcnTipoCampo tipo, const std::string& tag,
                      const std::string& tagParada = "");
  // The CNPJ of Grupo or, when blank, its CPF.
  std::string rCampoCNPJCPF(const std::string& tagParada = "");
  // The quoted value after the attribute name (searched after the tag when one is given).
  rtl::Variant rAtributo(const std::string& atributo, const std::string& tag = "");

  // Position (from 1) of the last occurrence of subStr in s; 0 when none.
  static size_t PosLast(const std::string& subStr, const std::string& s);

  const std::string& Nivel(int nivel) const;

 private:
  std::array<std::string, kNiveis> niveis_;
};

// The bytes of an XML file (a document, a batch, an answer) as they are. Raises rtl::EInOutError
// when it cannot be read or holds more than xml::kTamanhoMaximoXml bytes, naming it; a larger
// file is never held whole.
std::string LerBytesArquivoXml(const std::string& caminhoArquivo);
// Its text as TLeitor::CarregarArquivo reads it (lines joined with CR LF); raises as above.
std::string LerArquivoXml(const std::string& caminhoArquivo);

}  // namespace fiscal
