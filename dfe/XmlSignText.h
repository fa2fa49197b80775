// In-place text work of the signers around the libraries' own parse and serialisation.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace dfe {

// The text without any line break, in `saida` (room is kept for what the signer inserts); a
// text of blanks only stays as it is (as fiscal::TrocarQuebrasDeLinha with an empty break).
void CopiarSemQuebrasDeLinha(std::string_view texto, std::string& saida, size_t folga);
void RemoverQuebrasDeLinha(std::string& texto);

// Takes out the first "<?...?>" of the text, where it is, as fiscal::XMLSemDeclaracao does.
void RemoverDeclaracao(std::string& xml);

}  // namespace dfe
