#include "cte/CTeProcessado.h"

#include <exception>
#include <filesystem>
#include <string_view>

#include "cte/Conhecimentos.h"
#include "cte/TextoCTe.h"
#include "cte/ZefoCTe.h"
#include "fiscal/Leitor.h"
#include "fiscal/ProcCTe.h"
#include "fiscal/TextUtil.h"
#include "fiscal/XmlText.h"
#include "platform/rtl/Stream.h"
#include "platform/rtl/Text.h"
#include "platform/xml/Documento.h"

namespace cte {

std::string ExtrairElementoCTe(const std::string& texto) {
  // Blanks in front of a tag's '>' (another system's form) are not in the canonical form: the
  // element's end is found by its plain tag.
  const std::string XML = fiscal::SemBrancosNoFimDasTags(texto);
  // Another system may write it under a namespace prefix ("<cte:CTe xmlns:cte=...>").
  const TagDeElemento cte = InicioDeElemento(XML, "CTe");
  const TagDeElemento cteOS = InicioDeElemento(XML, "CTeOS");
  if (!cte.Achada() && !cteOS.Achada()) return {};
  const bool os = cteOS.pos < cte.pos;
  const TagDeElemento& raiz = os ? cteOS : cte;
  const std::string nome = raiz.NomeQualificado(os ? "CTeOS" : "CTe");
  const size_t inicio = raiz.pos;
  const std::string fecha = "</" + nome + ">";
  const size_t fim = XML.find(fecha, inicio);
  const size_t fimTag = XML.find('>', inicio);
  if (fim == std::string::npos || fimTag == std::string::npos || fimTag > fim) return {};
  std::string elemento = XML.substr(inicio, fim + fecha.size() - inicio);
  // Inside a processed document the element may inherit the namespace (or its prefix's) from the
  // wrapper, and the prefixes of its inner elements (the signature's "ds:") too.
  if (!DeclaraPrefixo(std::string_view(XML).substr(inicio, fimTag - inicio), raiz.prefixo))
    elemento.insert(
        1 + nome.size(),
        (raiz.prefixo.empty() ? std::string(" xmlns") : " xmlns:" + std::string(raiz.prefixo)) +
            "=\"" + kNamespaceCTe + "\"");
  elemento.insert(1 + nome.size(),
                  fiscal::DeclaracoesHerdadas(elemento, std::string_view(XML).substr(0, inicio)));
  return elemento;
}

std::string GerarCTeProcessado(const std::string& XMLDocumento, const std::string& XMLprotCTe,
                               const std::string& Versao, const fiscal::TGeradorOpcoes* Opcoes) {
  const std::string elemento = ExtrairElementoCTe(XMLDocumento);
  if (elemento.empty())
    throw EZefoCTeException("Documento sem o elemento CTe para gerar o CT-e processado.");
  if (XMLprotCTe.empty())
    throw EZefoCTeException("Protocolo vazio: impossível gerar o CT-e processado.");
  fiscal::TProcCTe proc;
  if (Opcoes) proc.Gerador().Opcoes() = *Opcoes;
  proc.XML_CTe = elemento;
  proc.XML_prot = ElementoComPrefixoDeclarado(XMLprotCTe);
  proc.Versao = Versao;
  if (!proc.GerarXML() || proc.Gerador().ArquivoFormatoXML.empty())
    throw EZefoCTeException("Falha ao gerar o CT-e processado:\r\n" +
                            proc.Gerador().ListaDeAlertas.Text());
  return proc.Gerador().ArquivoFormatoXML;
}

std::string VersaoDoProcessado(const Conhecimento& Documento, const std::string& VersaoServico) {
  const double versao = Documento.CTe().infCTe().versao;
  return versao > 0 ? fiscal::NumeroParaTexto(versao, '.', "0.00") : VersaoServico;
}

bool GuardaCTeProcessado(const std::string& Caminho) {
  // Only a file holds a record: opening a pipe left under the name waited for a writer for ever.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(Caminho, ec)) return false;
  // The protocol as the answer wrote it, under a namespace prefix or not. A file larger than any
  // XML text read here is no processed document, and is not read whole.
  fiscal::TLeitor leitor;
  std::string cStat;
  try {
    leitor.Arquivo = rtl::ReadFileBytes(Caminho, xml::kTamanhoMaximoXml);
    if (leitor.Arquivo.size() > xml::kTamanhoMaximoXml) return false;
    // A comment is no content: a protocol commented out is no record. Blanks in front of a
    // tag's '>' ("</protCTe >", another system's form) are nothing either.
    leitor.Arquivo = fiscal::SemBrancosNoFimDasTags(fiscal::SemComentariosXML(leitor.Arquivo));
    if (leitor.rExtrai(1, "protCTe").empty()) return false;
    cStat = rtl::Trim(leitor.rCampo(fiscal::tcEsp, "cStat").AsString());
  } catch (const std::exception&) {
    return false;  // a status that does not read is no processed one
  }
  return cStat.size() == 3 && fiscal::TextoEhNumerico(cStat) &&
         TZefoCTe::cStatProcessado(std::stoi(cStat));
}

void SalvarCTeProcessado(Conhecimento& Documento) {
  TZefoCTe& componente = Documento.Componente();
  const TArquivosConfCTe& arquivos = componente.Configuracoes().Arquivos();
  if (!arquivos.Salvar || (arquivos.SalvarApenasCTeProcessados && !Documento.Processado())) return;
  std::string gravado;
  std::error_code ec;
  const std::string& nome = Documento.NomeArq();
  if (!nome.empty() && !Documento.NomeArqCompartilhado() &&
      std::filesystem::is_regular_file(nome, ec)) {
    componente.Gravar(nome, Documento.XMLOriginal(), "", true);
    gravado = nome;
  }
  if (Documento.CalcularNomeArquivoCompleto() != gravado) Documento.GravarXML();
}

}  // namespace cte
