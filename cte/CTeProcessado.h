// The processed document (cteProc, or cteOSProc for a CT-e OS): built from a document and the
// protocol the authority gave it, and saved by the one rule every service that attaches a
// protocol follows (reception of a CT-e OS, receipt polling, consultation, events).
//
// Not thread-safe: documents live on the thread of their component.
#pragma once

#include <string>

#include "fiscal/Gerador.h"

namespace cte {

class Conhecimento;

// The document element (CTe or CTeOS, whichever comes first) of a text that holds it alone or
// inside a processed document, from its start tag through its end tag, with the CT-e namespace
// declared on it and without blanks in front of its tags' '>' (which its canonical form does not
// have either); empty when the text holds no whole document element.
std::string ExtrairElementoCTe(const std::string& XML);

// The processed document of a document and its protocol element (protCTe), with the XML
// declaration. XMLDocumento may be the signed document or a processed one already: only its
// document element is taken, so a document consulted again stays one level deep. Opcoes are
// the writer options (the writer's defaults when null). Raises EZefoCTeException when the text
// holds no document element, the protocol is empty or the writer records an alert.
std::string GerarCTeProcessado(const std::string& XMLDocumento, const std::string& XMLprotCTe,
                               const std::string& Versao,
                               const fiscal::TGeradorOpcoes* Opcoes = nullptr);

// The version written on a document's processed form: the layout version of the document itself
// (a 2.00 document consulted through the 3.00 service stays in a 2.00 envelope, the only one its
// layout's schemas accept), VersaoServico when the document has none.
std::string VersaoDoProcessado(const Conhecimento& Documento, const std::string& VersaoServico);

// Saves a document's XMLOriginal (its processed form) when the file configuration asks for it
// (Salvar on, and SalvarApenasCTeProcessados off or the document processed): over its NomeArq
// when that file exists and held this document alone, then under its computed default name
// when that differs from the file written (NomeArq then names it). A file loaded with several
// documents, or with more than the document (its events), is never overwritten by one of them.
// Raises what saving raises.
void SalvarCTeProcessado(Conhecimento& Documento);

// Whether the file holds a processed document whose protocol is one the component counts as
// processed (an authorization or a denial): the authority's record, which a document signed
// again must not replace. False when the file is missing or cannot be read.
bool GuardaCTeProcessado(const std::string& Caminho);

}  // namespace cte
