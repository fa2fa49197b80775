/*
 * Supplies the texts and derived values of a CT-e event: descriptions and titles by type, the
 * legal text of the correction letter, and the receiving authority. Descriptions come from one
 * table indexed by the event type, which serves both the unaccented text for the XML and the title
 * for display. The authority is worked out on each call from the type, the stored code and the
 * first two digits of the key, so those must be set beforehand. Values that cannot be determined
 * raise EventoException, except in the title lookup, which falls back to a fixed text.
 */
#include "cte/InfEvento.h"

#include <array>
#include <cstddef>

#include "fiscal/StateCodes.h"

namespace cte {

namespace {

// Description and title of each event type, in the order of fiscal::TpcnTpEvento. A null
// description marks the types that have none; a null title means the description serves.
struct TextoEvento {
  // Goes into the XML as descEvento. It has to stay plain ASCII, because the writer takes its byte
  // count as the field length for some types.
  const char* descricao;
  const char* titulo;
};

constexpr const char* kNaoDefinido = "Não Definido";

// Rows are found by position, so a new enumerator needs its row at the same place. Too many rows
// fail to compile, but missing ones silently become two null pointers, from which
// DescricaoTipoEvento would build a string. Each row therefore needs at least one text.
constexpr std::array<TextoEvento, fiscal::teMDFeAutorizadoComCTe + 1> kTextosEvento{{
    {"Carta de Correcao", "CARTA DE CORREÇÃO ELETRÔNICA"},
    {"Cancelamento", "CANCELAMENTO DO CT-e"},
    {"Confirmacao da Operacao", "CONFIRMAÇÃO DA OPERAÇÃO"},
    {"Ciencia da Operacao", "CIÊNCIA DA OPERAÇÃO"},
    {"Desconhecimento da Operacao", "DESCONHECIMENTO DA OPERAÇÃO"},
    {"Operacao nao Realizada", "OPERAÇÃO NÃO REALIZADA"},
    {"Encerramento", "ENCERRAMENTO"},
    {"EPEC", "EPEC"},
    {"Inclusao Condutor", "INCLUSAO CONDUTOR"},
    {"Registro Multimodal", "REGISTRO MULTIMODAL"},
    {"Registro de Passagem", "REGISTRO DE PASSAGEM"},
    {"Registro de Passagem BRId", "REGISTRO DE PASSAGEM BRId"},
    {"EPEC", "EPEC"},
    {"CT-e Autorizado para NF-e", nullptr},
    {"Registro de Passagem para NF-e Cancelado", nullptr},
    {"Registro de Passagem para NF-e RFID", nullptr},
    {"CT-e Cancelado", nullptr},
    {"MDF-e Cancelado", nullptr},
    {"Vistoria SUFRAMA", nullptr},
    {nullptr, kNaoDefinido},
    {nullptr, kNaoDefinido},
    {nullptr, kNaoDefinido},
    {nullptr, kNaoDefinido},
    {nullptr, kNaoDefinido},
    {nullptr, kNaoDefinido},
    {nullptr, kNaoDefinido},
    {nullptr, kNaoDefinido},
    {nullptr, kNaoDefinido},
    {"Confirmacao de Internalizacao da Mercadoria na SUFRAMA", nullptr},
    {"CT-e Autorizado", nullptr},
    {"MDF-e Autorizado", nullptr},
    {"Prestacao do Servico em Desacordo", "Prestação do Serviço em Desacordo"},
    {"Informacoes da GTV", "Informações da GTV"},
    {"MDF-e Autorizado", "MDF-e Autorizado"},
    {nullptr, kNaoDefinido},
    {"MDF-e Cancelado", "MDF-e Cancelado"},
    {nullptr, kNaoDefinido},
}};

const TextoEvento* TextoDe(fiscal::TpcnTpEvento tipo) {
  // A negative value turns into a very large unsigned one, so the single comparison below covers
  // both ends of the table.
  const auto i = static_cast<size_t>(tipo);
  return i < kTextosEvento.size() ? &kTextosEvento[i] : nullptr;
}

// The state code in the first two characters of a key; 0 when they are not a number.
int32_t UFDaChave(const std::string& chave) {
  const std::string dois = chave.substr(0, 2);
  if (!fiscal::ValorEhNumerico(dois)) return 0;
  // Builds the number digit by digit: for "35", 3 and then 3 * 10 + 5 = 35.
  int32_t n = 0;
  for (char c : dois) n = n * 10 + (c - '0');
  return n;
}

}  // namespace

// Made for display, so it does not raise as DescEvento does: a type outside the table gets the
// undefined title.
std::string DescricaoTipoEvento(fiscal::TpcnTpEvento TipoEvento) {
  const TextoEvento* t = TextoDe(TipoEvento);
  if (!t) return kNaoDefinido;
  return t->titulo ? t->titulo : t->descricao;
}

const std::string& XCondUsoCCe() {
  // Built on first use and kept until the program ends, so the returned reference stays valid. The
  // literals are joined with nothing between them, which makes their trailing spaces part of the
  // text.
  static const std::string texto =
      "A Carta de Correcao e disciplinada pelo Art. 58-B do CONVENIO/SINIEF 06/89: Fica "
      "permitida a utilizacao de carta de correcao, para regularizacao de erro ocorrido na "
      "emissao de documentos fiscais relativos a prestacao de servico de transporte, desde que o "
      "erro nao esteja relacionado com: I - as variaveis que determinam o valor do imposto tais "
      "como: base de calculo, aliquota, diferenca de preco, quantidade, valor da prestacao;II - a "
      "correcao de dados cadastrais que implique mudanca do emitente, tomador, remetente ou do "
      "destinatario;III - a data de emissao ou de saida.";
  return texto;
}

// ---- TDetEvento ----

void TDetEvento::SetinfCorrecao(const TInfCorrecaoCollection& value) {
  // Assigning the list to itself must stop here, since the Clear below would empty the source too.
  if (&value == &infCorrecao_) return;
  infCorrecao_.Clear();
  for (int i = 0; i < value.Count(); ++i) {
    const TInfCorrecaoCollectionItem& de = value.Items(i);
    TInfCorrecaoCollectionItem& para = infCorrecao_.Add();
    para.grupoAlterado = de.grupoAlterado;
    para.campoAlterado = de.campoAlterado;
    para.valorAlterado = de.valorAlterado;
    para.nroItemAlterado = de.nroItemAlterado;
  }
}

// Whatever is passed, the standard text is stored, so the conditions cannot be altered through
// this setter.
void TDetEvento::SetxCondUso(const std::string&) {
  xCondUso_ = XCondUsoCCe();
}

// ---- TInfEvento ----

int32_t TInfEvento::cOrgao() const {
  const int32_t uf = UFDaChave(chCTe);
  // An EPEC goes to another authority than the usual one, chosen by the state in the key, and the
  // stored code is ignored. A key starting with 35 gives 43, and one starting with 41 gives 35. A
  // key without a state number also gives 35, while a number outside the lists gives 0; neither
  // raises.
  if (tpEvento == fiscal::teEPEC) {
    switch (uf) {
      case 26:
      case 35:
      case 50:
      case 51:
        return 43;
      case 0:
      case 11:
      case 12:
      case 13:
      case 14:
      case 15:
      case 16:
      case 17:
      case 21:
      case 22:
      case 23:
      case 24:
      case 25:
      case 27:
      case 28:
      case 29:
      case 31:
      case 32:
      case 33:
      case 41:
      case 42:
      case 43:
      case 52:
      case 53:
        return 35;
      default:
        return 0;
    }
  }
  // For the other types a stored code wins over the key. With none stored, a key starting with 41
  // gives 41.
  if (cOrgao_ != 0) return cOrgao_;
  if (uf == 0) throw EventoException("Campo cOrgao não informado.");
  return uf;
}

// Raises for types whose row has only a title, so GerarXML stops and does not send an accented or
// undefined text.
std::string TInfEvento::DescEvento() const {
  const TextoEvento* t = TextoDe(tpEvento);
  if (!t || !t->descricao) throw EventoException("Descrição do Evento não Implementado!");
  return t->descricao;
}

// A failed lookup and an empty code both end as EventoException, the type that
// NomeArquivoPDFEvento catches to build a name without the official code.
std::string TInfEvento::TipoEvento() const {
  std::string codigo;
  try {
    codigo = fiscal::TpEventoParaCodigo(tpEvento);
  } catch (const std::exception&) {
    codigo.clear();
  }
  if (codigo.empty()) throw EventoException("Tipo do Evento não Implementado!");
  return codigo;
}

// LerXMLFromString uses this to take the answer out of its temporary reader, so a field added to
// TRetInfEvento but not here is lost when that reader goes away.
void CopiarRetInfEvento(const TRetInfEvento& de, TRetInfEvento& para) {
  para.Id = de.Id;
  para.tpAmb = de.tpAmb;
  para.verAplic = de.verAplic;
  para.cOrgao = de.cOrgao;
  para.cStat = de.cStat;
  para.xMotivo = de.xMotivo;
  para.chCTe = de.chCTe;
  para.tpEvento = de.tpEvento;
  para.xEvento = de.xEvento;
  para.nSeqEvento = de.nSeqEvento;
  para.CNPJDest = de.CNPJDest;
  para.emailDest = de.emailDest;
  para.dhRegEvento = de.dhRegEvento;
  para.nProt = de.nProt;
  para.XML = de.XML;
}

}  // namespace cte
