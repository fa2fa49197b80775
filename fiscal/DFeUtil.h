// Access key, signature template and small utilities shared by every fiscal document kind.
#pragma once

#include <string>

#include "fiscal/DigestType.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/IniFile.h"

namespace fiscal {

// The 44-digit access key. A numeric code of 0 or -1 draws one at random (never 0), -2 gives
// eight zeros, below -2 raises EZefoDFeException.
std::string ComporChaveAcesso(int codigoUF, const std::string& documentoEmitente, int serie,
                              rtl::TDateTime dataEmissao, int numero, int tipoEmissao,
                              int codigoNumerico, int modelo);

// The digits of the key in blocks of four separated by one blank.
std::string AgruparChaveAcesso(const std::string& chave);

// True when the text already holds a signature element.
bool ContemAssinatura(const std::string& xml);

// The empty enveloped XML-Signature element that the signers fill. Raises EZefoDFeException
// for a digest the template has no algorithm identifiers for.
std::string MontarModeloAssinatura(const std::string& uri, bool comCertificado,
                                   const std::string& atributos, TSSLDgst digest);

// The value of the identifier attribute (default "Id") of the signed element; empty when absent.
std::string ObterURIReferencia(const std::string& xml, const std::string& nomeAtributo = "");

// Lookups in the optional municipality files "MunIBGE-UF<code>.txt" of the folder (or of the
// folder "MunIBGE" beside the executable when empty). A missing file answers "" or 0.
std::string LerNomeMunicipioIBGE(const std::string& siglaUF, int codigoMunicipio,
                                 const std::string& pasta = "");
int LerCodigoMunicipioIBGE(const std::string& nomeMunicipio, const std::string& siglaUF,
                           const std::string& pasta = "");

// Fills the INI from the file the text names or, when it names none (or holds a line feed),
// from the text itself with its "\xHH" escapes turned into bytes. A file that cannot be read or
// is past xml::kTamanhoMaximoXml raises rtl::EInOutError naming it, the INI kept.
void CarregarIniDeArquivoOuTexto(const std::string& arquivoOuTexto, rtl::TMemIniFile& ini);

}  // namespace fiscal
