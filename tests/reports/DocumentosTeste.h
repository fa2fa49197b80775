// Test documents for the DACTE: a full road CT-e of layout 3.00 whose fields reach every box of
// the A4 form, and the changes that turn it into each other kind (modals, CT-e OS, complement,
// substitute, 2.00 road in full load, contingency and status variants).
#pragma once

#include <memory>
#include <string>

#include "fiscal/CTe.h"

namespace reports::teste {

// Number 123, series 1, issued 2024-03-05 14:07:09 in SP, authorised (status 100) in production.
std::unique_ptr<fiscal::TCTe> CTeRodoviario();
// The same document written into an existing one (a document loaded in a component).
void PreencherRodoviario(fiscal::TCTe& cte);

// The 44-digit key of a document (from its Id).
std::string Chave(const fiscal::TCTe& cte);

// The key of the i-th NF-e of the builder: its number (positions 26 to 34) is 1000 + i.
std::string ChaveNFe(int i);

// Recomputes the key after a change of model, series, number or emission form.
void AtualizarChave(fiscal::TCTe& cte);

// Changes the document into another kind; each keeps the road document's parties and values.
void TornarAereo(fiscal::TCTe& cte);
void TornarAquaviario(fiscal::TCTe& cte);
void TornarFerroviario(fiscal::TCTe& cte);
void TornarDutoviario(fiscal::TCTe& cte);
void TornarMultimodal(fiscal::TCTe& cte);
// Model 67, with its taker, route, service and road data of the vehicle.
void TornarCTeOS(fiscal::TCTe& cte);
// Version 2.00 in full load with two vehicles, toll, a driver and three seals.
void TornarRodoviario200Lotacao(fiscal::TCTe& cte);
void TornarComplemento(fiscal::TCTe& cte);
void TornarSubstituto(fiscal::TCTe& cte);
// Never sent: no protocol, status 0.
void SemProtocolo(fiscal::TCTe& cte);
// Transported documents: n NF-e only, replacing the others.
void SomenteNFe(fiscal::TCTe& cte, int n);

}  // namespace reports::teste
