// Writers of the file-exchange command documents:
//
//   <Integrador>
//     <Identificador><Valor>session</Valor></Identificador>
//     <Componente Nome="component">
//       <Metodo Nome="method">
//         [<Construtor><Parametros><Parametro><Nome/><Valor/></Parametro></Parametros></Construtor>]
//         <Parametros>
//           <Parametro><Nome>name</Nome><Valor>value</Valor></Parametro> ...
//         </Parametros>
//       </Metodo>
//     </Componente>
//   </Integrador>
//
// The builders write pieces of that frame into a TGerador they do not own; the four request
// writers write a whole request to the payment validator. Content problems become the writer's
// alerts, never exceptions.
#pragma once

#include <string>

#include "dfe/VFPe.h"
#include "fiscal/Gerador.h"

namespace dfe {

class TMetodo {
 public:
  explicit TMetodo(fiscal::TGerador& AGerador) : gerador_(AGerador) {}
  // Opens Integrador, writes the session number, opens Componente and Metodo with their names
  // and, with AdicionarParametros, Parametros.
  void GerarMetodo(int Valor, const std::string& Componente, const std::string& Metodo);
  // Closes Parametros (with AdicionarParametros), Metodo, Componente and Integrador.
  void FinalizarMetodo();

  bool AdicionarParametros = true;

 private:
  fiscal::TGerador& gerador_;
};

class TParametro {
 public:
  explicit TParametro(fiscal::TGerador& AGerador) : gerador_(AGerador) {}
  // One Parametro group; ParseTextoXML false writes the value without escaping it.
  void GerarParametro(const std::string& Nome, const rtl::Variant& Valor,
                      fiscal::TpcnTipoCampo Tipo, bool ParseTextoXML = true);

 private:
  fiscal::TGerador& gerador_;
};

class TConstrutor {
 public:
  explicit TConstrutor(fiscal::TGerador& AGerador) : gerador_(AGerador) {}
  // One Construtor group holding one text parameter.
  void GerarConstructor(const std::string& Nome, const std::string& Valor);

 private:
  fiscal::TGerador& gerador_;
};

// A request writer keeps its request (not owned) for its own lifetime.
template <class TRequisicao>
class TRequisicaoW {
 public:
  explicit TRequisicaoW(const TRequisicao& ARequisicao) : requisicao_(ARequisicao) {}
  fiscal::TGeradorOpcoes& Opcoes() { return Gerador.Opcoes(); }
  // True when the writer recorded no alert; the text is in Gerador.ArquivoFormatoXML either way.
  bool GerarXml();

  fiscal::TGerador Gerador;

 private:
  const TRequisicao& requisicao_;
};

using TEnviarPagamentoW = TRequisicaoW<TEnviarPagamento>;
using TStatusPagamentoW = TRequisicaoW<TStatusPagamento>;
using TVerificarStatusValidadorW = TRequisicaoW<TVerificarStatusValidador>;
using TRespostaFiscalW = TRequisicaoW<TRespostaFiscal>;

extern template class TRequisicaoW<TEnviarPagamento>;
extern template class TRequisicaoW<TStatusPagamento>;
extern template class TRequisicaoW<TVerificarStatusValidador>;
extern template class TRequisicaoW<TRespostaFiscal>;

}  // namespace dfe
