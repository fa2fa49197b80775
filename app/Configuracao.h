// The workstation's settings file "TrelmCte.ini" and its helpers: one-key reading and writing,
// the scrambler of the SMTP password and the escaping of multi-line values.
#pragma once

#include <cstdint>
#include <string>

namespace app {

inline constexpr const char* kArquivoIni = "TrelmCte.ini";
inline constexpr const char* kSecaoConfig = "Config";

// Other keys of the file, each with its default:
// - "Config"/"ProximoNumero": numeric code of the next generated document, "1";
// - "UltmImpressaoDACTE"/"PathXML": folder of the last CT-e file printed, the CT-e component's
//   PathSalvar;
// - "UltmEnvio"/"PathXML": folder of the last CT-e file imported, the data root's "XMLs".
inline constexpr const char* kChaveProximoNumero = "ProximoNumero";
inline constexpr const char* kSecaoUltmImpressaoDACTE = "UltmImpressaoDACTE";
inline constexpr const char* kSecaoUltmEnvio = "UltmEnvio";
inline constexpr const char* kChavePathXML = "PathXML";

// A name without a folder is taken in the program's folder.
std::string CaminhoDoIni(const std::string& arquivo);

// One value of the file; the default when the file, the section or the key is missing.
std::string LerIni(const std::string& arquivo, const std::string& secao, const std::string& chave,
                   const std::string& padrao);
// Sets one value, keeping the rest of the file; written as a whole (see SalvarIniInteiro),
// while holding the lock of TravarIni. A line break in the value is written as a blank.
void GravarIni(const std::string& arquivo, const std::string& secao, const std::string& chave,
               const std::string& valor);

// Writes `texto` into a new file beside `caminho`, readable and writable by its owner only (a
// file already there lends it its permissions and group), and renames it over `caminho` once
// complete: a failure leaves the old file as it was. In a folder that takes no new file, a file
// already there is written where it is. Where `caminho` is a link, the file it leads to is the
// one replaced, and the link stays. Raises rtl::EInOutError naming the file.
void SalvarIniInteiro(const std::string& caminho, const std::string& texto);

// Holds, from construction to destruction, the lock that every program writing the settings
// file `caminho` takes around reading it and writing it back, so that two running copies of the
// program never write over each other's change (a number taken, a folder remembered). The lock
// is on the file's folder (that of the file a link leads to): the file itself is replaced by a
// rename at each write. Raises
// rtl::EInOutError naming the file when the folder cannot be opened.
class TTravaIni {
 public:
  explicit TTravaIni(const std::string& caminho);
  ~TTravaIni();
  TTravaIni(const TTravaIni&) = delete;
  TTravaIni& operator=(const TTravaIni&) = delete;

 private:
  int fd_ = -1;
};

// The numeric code of the next generated document: reads "Config"/"ProximoNumero" of the
// settings file `arquivo` (a missing or empty value counts as "1") and writes it back plus one,
// both under TTravaIni, so that programs sharing the file never take the same code; 99999999,
// the last code the access key holds, is followed by 1. Raises rtl::EConvertError for a value
// that is no number or no code of 1 to 99999999, leaving it as it was, and rtl::EInOutError
// when the file cannot be written.
int TomarProximoNumero(const std::string& arquivo);

// The scrambler's start key, which both directions are called with.
inline constexpr std::uint16_t kChaveSenha = 0x2E4B;

// Every byte of the UTF-8 text masked by a running key, as two upper-case hexadecimal digits.
std::string Encrypt(const std::string& S, std::uint16_t Key);
// The whole value back; a trailing single digit is ignored. Raises rtl::EConvertError when a
// pair is not hexadecimal.
std::string Decrypt(const std::string& S, std::uint16_t Key);

// A value of several lines on one INI line: "\" as "\\", line feed as "\n", carriage return as
// "\r". Unescaping leaves any other backslash as it stands.
std::string EscaparLinhas(const std::string& texto);
std::string DesescaparLinhas(const std::string& texto);

}  // namespace app
