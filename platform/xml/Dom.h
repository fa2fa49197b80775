// A DOM document shaped after the COM XML DOM the signature back ends of the original platform
// drive: load settings, loadXML with the parse error, the "SelectionNamespaces" property,
// selectSingleNode by XPath, the schemas to validate against, and the `xml` text. Texts are
// UTF-8. Loading always goes through the safe parse of Documento.h: nothing external is ever
// fetched, whatever `resolveExternals` says. One document is used by one thread at a time; the
// nodes returned belong to the document.
#pragma once

#include <libxml/tree.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/xml/Documento.h"
#include "platform/xml/Schema.h"

namespace xml {

// The parse error of the last load or validation: code 0 when there was none; line and
// position from 1.
struct TParseError {
  int errorCode = 0;
  int line = 0;
  int linepos = 0;
  std::string reason;
};

class EErroDom : public std::exception {
 public:
  explicit EErroDom(std::string mensagem) : mensagem_(std::move(mensagem)) {}
  const char* what() const noexcept override { return mensagem_.c_str(); }

 private:
  std::string mensagem_;
};

class TDOMDocument {
 public:
  TDOMDocument();

  // Settings, read when a text is loaded. Loading is always synchronous here (`async` is kept
  // for callers that switch it off); validation on parse checks the document's internal DTD
  // when it has one; without `preserveWhiteSpace`, text nodes of blanks only are dropped.
  bool async = true;
  bool validateOnParse = true;
  bool preserveWhiteSpace = false;
  bool resolveExternals = false;

  // Replaces the document by the text's; false, with parseError filled and no document, when it
  // is not well-formed (or not valid, see above).
  bool loadXML(std::string_view texto);
  const TParseError& parseError() const { return parseError_; }

  // "SelectionNamespaces": blank-separated declarations xmlns:prefix="uri" (or with single
  // quotes) for the prefixes of selectSingleNode. Raises EErroDom for another property or a
  // malformed value.
  void setProperty(const std::string& nome, const std::string& valor);

  // The first node (document order) the XPath expression selects from `contexto` (the document
  // when null); null when none. Raises EErroDom for an expression that does not compile or a
  // prefix not declared.
  xmlNode* selectSingleNode(const std::string& xpath, xmlNode* contexto = nullptr) const;

  // The schemas `validate` checks against (not owned; must outlive the validation).
  void setSchemas(const TXMLSchemaCache* schemas) { schemas_ = schemas; }
  // Validates the loaded document against the schemas: the parse error (code 0 when valid).
  TParseError validate();

  // The document as UTF-8 text without an XML declaration: the text is no longer in the
  // encoding a declaration would name (the original platform answers a wide string).
  std::string xml() const;

  xmlDoc* documento() const { return doc_.get(); }

 private:
  DocXmlPtr doc_;
  TParseError parseError_;
  std::string selectionNamespaces_;
  std::vector<std::pair<std::string, std::string>> prefixos_;
  const TXMLSchemaCache* schemas_ = nullptr;
};

}  // namespace xml
