/*
 * Compiles XML Schema files with libxml2, keeps the results in one process-wide map keyed by
 * absolute path, and validates documents against them. SchemaCompilado answers from the map while
 * the file's time and size match, otherwise it parses the file again and replaces the entry.
 * TXMLSchemaCache holds shared references under namespaces, picks one by the document's root
 * element and hands it to ValidarComSchema. An entry replaced in the map stays alive for those who
 * still hold it.
 */
#include "platform/xml/Schema.h"

#include <libxml/parser.h>
#include <libxml/xmlerror.h>

#include <filesystem>
#include <map>
#include <mutex>

#include "platform/xml/Documento.h"

namespace xml {

namespace {

struct TCompilado {
  DocXmlPtr documento;  // the schema keeps pointers into its document
  xmlSchema* schema = nullptr;
  // The destructor body runs before the members are destroyed, so the schema is freed while its
  // document still exists.
  ~TCompilado() {
    if (schema != nullptr) xmlSchemaFree(schema);
  }
};

struct TEntrada {
  std::shared_ptr<TCompilado> compilado;
  std::filesystem::file_time_type alteracao;
  uintmax_t tamanho = 0;
};

std::mutex gMutexSchema;

std::map<std::string, TEntrada>& Cache() {
  static auto* cache = new std::map<std::string, TEntrada>();  // lives to the end of the process
  return *cache;
}

// Keeps libxml2 from printing its messages; ValidarComSchema picks the error up from the
// last-error record instead.
void SilencioSchema(void*, xmlError*) {}

}  // namespace

std::shared_ptr<const xmlSchema> SchemaCompilado(const std::string& arquivo, TFalhaSchema& falha) {
  IniciarLibXml2();
  falha = TFalhaSchema::Nenhuma;
  std::error_code ec;
  const std::filesystem::path caminho = std::filesystem::absolute(arquivo, ec);
  // With an error_code these calls do not throw; a missing file is reported by the parse below as
  // Arquivo.
  const auto alteracao = std::filesystem::last_write_time(caminho, ec);
  const uintmax_t tamanho = std::filesystem::file_size(caminho, ec);
  {
    // The lock covers the lookup and, later, the store, but not the compilation. Two threads may
    // therefore compile the same file at once; the later store wins and both results stay valid.
    std::lock_guard lock(gMutexSchema);
    auto it = Cache().find(caminho.string());
    if (it != Cache().end() && it->second.alteracao == alteracao && it->second.tamanho == tamanho)
      return std::shared_ptr<const xmlSchema>(it->second.compilado, it->second.compilado->schema);
  }
  auto novo = std::make_shared<TCompilado>();
  novo->documento.reset(
      xmlReadFile(caminho.c_str(), nullptr,
                  XML_PARSE_NOENT | XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
  if (!novo->documento) {
    falha = TFalhaSchema::Arquivo;
    return nullptr;
  }
  xmlSchemaParserCtxtPtr pctxt = xmlSchemaNewDocParserCtxt(novo->documento.get());
  if (pctxt == nullptr) {
    falha = TFalhaSchema::Contexto;
    return nullptr;
  }
  xmlSchemaSetParserStructuredErrors(pctxt, SilencioSchema, nullptr);
  novo->schema = xmlSchemaParse(pctxt);
  xmlSchemaFreeParserCtxt(pctxt);
  if (novo->schema == nullptr) {
    falha = TFalhaSchema::Invalido;
    return nullptr;
  }
  std::lock_guard lock(gMutexSchema);
  Cache()[caminho.string()] = {novo, alteracao, tamanho};
  // The pointer addresses the schema but shares ownership of the whole TCompilado, so the document
  // the schema points into lives as long.
  return std::shared_ptr<const xmlSchema>(novo, novo->schema);
}

TResultadoValidacao ValidarComSchema(const xmlSchema* schema, xmlDoc* doc) {
  TResultadoValidacao r;
  // libxml2 takes the schema as non-const but only reads it while validating.
  xmlSchemaValidCtxtPtr vctxt = xmlSchemaNewValidCtxt(const_cast<xmlSchema*>(schema));
  if (vctxt == nullptr) {
    r.codigo = -1;
    r.semContexto = true;
    return r;
  }
  xmlSchemaSetValidStructuredErrors(vctxt, SilencioSchema, nullptr);
  // Without this reset, an error left by earlier work on this thread could be taken for this
  // validation's.
  xmlResetLastError();
  r.codigo = xmlSchemaValidateDoc(vctxt, doc);
  xmlSchemaFreeValidCtxt(vctxt);
  if (r.codigo == 0) return r;
  const xmlError* erro = xmlGetLastError();
  if (erro != nullptr && erro->code != XML_ERR_OK) {
    r.codigo = erro->code;
    r.registrado = true;
    if (erro->message != nullptr) r.motivo = erro->message;
  }
  return r;
}

void TXMLSchemaCache::add(const std::string& namespaceURI, const std::string& arquivo) {
  TFalhaSchema falha;
  auto schema = SchemaCompilado(arquivo, falha);
  if (!schema) throw EErroSchema("Schema não pode ser carregado ou está corrompido: " + arquivo);
  // A namespace added twice replaces its schema in place, so length() does not grow.
  for (auto& [ns, s] : schemas_)
    if (ns == namespaceURI) {
      s = schema;
      return;
    }
  schemas_.emplace_back(namespaceURI, std::move(schema));
}

int TXMLSchemaCache::validate(xmlDoc* doc, std::string& motivo) const {
  motivo.clear();
  xmlNode* raiz = xmlDocGetRootElement(doc);
  if (raiz == nullptr) {
    motivo = "Documento sem elemento raiz";
    return XML_ERR_DOCUMENT_EMPTY;
  }
  const std::string ns = raiz->ns != nullptr && raiz->ns->href != nullptr
                             ? reinterpret_cast<const char*>(raiz->ns->href)
                             : "";
  // A lone schema serves whatever namespace the root has; with two or more, the namespace must
  // match one of them exactly.
  const xmlSchema* schema = schemas_.size() == 1 ? schemas_.front().second.get() : nullptr;
  for (const auto& [n, s] : schemas_)
    if (n == ns) schema = s.get();
  if (schema == nullptr) {
    motivo = "Nenhum schema para o namespace \"" + ns + "\"";
    return XML_SCHEMAV_CVC_ELT_1;
  }
  TResultadoValidacao r = ValidarComSchema(schema, doc);
  motivo = r.motivo;
  while (!motivo.empty() && (motivo.back() == '\n' || motivo.back() == ' ')) motivo.pop_back();
  return r.codigo;
}

}  // namespace xml
