// The calling thread's last error of the certificate layer, as the Windows certificate services
// report theirs: a 32-bit code, set by every call that fails and left alone by one that succeeds.
// The codes are the platform's own values, so that messages show the numbers users look up.
#pragma once

#include <cstdint>
#include <string>

namespace crypto {

namespace erro {
constexpr uint32_t kNenhum = 0;
constexpr uint32_t kArquivoNaoEncontrado = 2;  // no such file or store folder
constexpr uint32_t kAcessoNegado = 5;          // a folder or file we may not use
constexpr uint32_t kNaoSuportado = 50;         // a location this system has no store for
constexpr uint32_t kSenhaInvalida = 86;        // PFX password does not open the file
constexpr uint32_t kSemToken = 1008;           // no token behind the key (not an error for PINs)
constexpr uint32_t kCancelado = 1223;          // the user cancelled
constexpr uint32_t kFalha = 0x80004005;        // unspecified failure
constexpr uint32_t kArgumentoInvalido = 0x80070057;
constexpr uint32_t kAssinaturaInvalida = 0x80090006;
constexpr uint32_t kAlgoritmoInvalido = 0x80090008;    // digest the provider does not know
constexpr uint32_t kEstadoChaveInvalido = 0x8009000B;  // key that may not be exported
constexpr uint32_t kChaveInexistente = 0x8009000D;
constexpr uint32_t kRecipienteInvalido = 0x80090016;  // key container cannot be opened
constexpr uint32_t kProvedorInexistente = 0x80090019;
constexpr uint32_t kChaveCorrompida = 0x8009001A;
constexpr uint32_t kDadosInvalidos = 0x80092002;  // bytes that are no certificate or PFX
constexpr uint32_t kNaoEncontrado = 0x80092004;
constexpr uint32_t kPINErrado = 0x8010006B;
constexpr uint32_t kPINBloqueado = 0x8010006C;
}  // namespace erro

uint32_t UltimoErro();
void DefinirUltimoErro(uint32_t codigo);

// The code as 8 upper-case hexadecimal digits.
std::string ErroComoHexa(uint32_t codigo);

}  // namespace crypto
