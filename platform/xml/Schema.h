// XML Schema validation on libxml2 with compiled schemas kept process-wide (a compiled schema
// serves until its file changes), and a schema cache shaped after a schema collection: schema
// files added under their namespace, documents validated against them. Schema includes and
// imports are read from local files only. Thread-safe.
#pragma once

#include <libxml/tree.h>
#include <libxml/xmlschemas.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace xml {

// Why a compiled schema could not be had.
enum class TFalhaSchema { Nenhuma, Arquivo, Contexto, Invalido };

// The compiled schema of the file, shared; null with the reason when it cannot be read or is
// not a valid schema.
std::shared_ptr<const xmlSchema> SchemaCompilado(const std::string& arquivo, TFalhaSchema& falha);

// The outcome of a validation: `codigo` 0 when valid, else libxml2's code of the error it
// recorded (with its text) or, with none recorded, the validator's own result.
struct TResultadoValidacao {
  int codigo = 0;
  std::string motivo;
  bool registrado = false;   // libxml2 recorded the error (code and text come from it)
  bool semContexto = false;  // the validation context could not be made
};
TResultadoValidacao ValidarComSchema(const xmlSchema* schema, xmlDoc* doc);

class EErroSchema : public std::exception {
 public:
  explicit EErroSchema(std::string mensagem) : mensagem_(std::move(mensagem)) {}
  const char* what() const noexcept override { return mensagem_.c_str(); }

 private:
  std::string mensagem_;
};

class TXMLSchemaCache {
 public:
  // Compiles the file now; raises EErroSchema when it cannot be read or is no valid schema.
  void add(const std::string& namespaceURI, const std::string& arquivo);
  int length() const { return static_cast<int>(schemas_.size()); }
  // Against the schema whose namespace is the root element's (its only schema when there is
  // one). 0 when valid, else the error code with its text in `motivo`.
  int validate(xmlDoc* doc, std::string& motivo) const;

 private:
  std::vector<std::pair<std::string, std::shared_ptr<const xmlSchema>>> schemas_;
};

}  // namespace xml
