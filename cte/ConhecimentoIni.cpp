// Reading a CT-e from its INI form into a document's model.
#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>

#include "cte/ConfiguracoesCTe.h"
#include "cte/Conhecimentos.h"
#include "fiscal/CTeEnums.h"
#include "fiscal/DFeUtil.h"
#include "fiscal/FiscalEnums.h"
#include "fiscal/StateCodes.h"
#include "fiscal/TextUtil.h"
#include "platform/rtl/DateFormat.h"
#include "platform/rtl/IniFile.h"
#include "platform/rtl/Text.h"

namespace cte {

namespace {

using fiscal::TCTe;

// The whole part of a number with its thousand separators dropped, when they group it by three
// from the right (one to three digits before the first); empty when they do not.
std::string SemSeparadores(std::string_view inteira, char separador) {
  // Copies the text without its separators while counting the digits of the current group. With
  // '.' as separator, "1.234" closes a group of one digit, ends with three and gives "1234";
  // "12.34" ends with two and gives an empty text.
  std::string saida;
  int digitos = 0;  // since the start or the last separator
  bool primeiro = true;
  for (const char c : inteira) {
    if (c == separador) {
      // The first group may have one to three digits and each later one must have exactly three,
      // so "1234.567" and ".123" are refused.
      if (primeiro ? digitos < 1 || digitos > 3 : digitos != 3) return {};
      primeiro = false;
      digitos = 0;
      continue;
    }
    // Other characters, such as a sign, are copied but not counted: "-1.234" has a first group of
    // one digit and gives "-1234".
    if (c >= '0' && c <= '9') ++digitos;
    saida += c;
  }
  // No separator follows the last group, so its length is checked here. Both callers pass a text
  // that holds at least one separator; without one, only three-digit texts would pass.
  return digitos == 3 ? saida : std::string();
}

// A number written with both marks ("1.234,56", "1,234.56") has its decimal mark last and
// thousand separators before it, grouping the whole part by three: the separators are dropped.
// A mark written more than once with no other ("1.234.567") can be no decimal one: it groups
// the number by three, and is dropped too. Any other text is left as it is, a point or a comma
// alone being the decimal mark.
std::string SemMilhares(const std::string& texto) {
  // The last mark of either kind is the candidate for the decimal mark. In "1.234,56" it is the
  // comma at index 5, so the point becomes the separator to drop.
  const size_t decimal = texto.find_last_of(".,");
  if (decimal == std::string::npos) return texto;
  const char marca = texto[decimal];
  const char separador = marca == ',' ? '.' : ',';
  if (texto.find(separador) == std::string::npos) {
    // A single mark is taken as decimal even when three digits follow: "1.234" stays one and a
    // fraction, while "1.234.567" goes on to become "1234567".
    if (texto.find(marca) == decimal) return texto;
    const std::string inteiro = SemSeparadores(texto, marca);
    return inteiro.empty() ? texto : inteiro;
  }
  if (texto.find(separador) > decimal) return texto;
  const std::string inteira = SemSeparadores(std::string_view(texto).substr(0, decimal), separador);
  // The decimal mark and what follows are put back unchanged: "1.234,56" becomes "1234,56". When
  // the grouping is wrong, as in "12.34,56", the original text is returned instead of a guessed
  // number.
  return inteira.empty() ? texto : inteira + texto.substr(decimal);
}

// The value kinds of the form, each with the default a missing key takes.
class LeitorIni {
 public:
  explicit LeitorIni(const rtl::TMemIniFile& ini) : ini_(ini) {}

  // Lets a caller choose between two places or names for a value by the presence of the key, which
  // a default returned by Texto could not show.
  bool Existe(std::string_view s, std::string_view k) const { return ini_.ValueExists(s, k); }
  std::string Texto(std::string_view s, std::string_view k, std::string_view def = "") const {
    return ini_.ReadString(s, k, def);
  }
  int Inteiro(std::string_view s, std::string_view k, int def = 0) const {
    return ini_.ReadInteger(s, k, def);
  }
  // An integer that must be one: anything else raises the conversion error.
  int InteiroEstrito(std::string_view s, std::string_view k) const {
    // Only a missing key is replaced by "0"; a text that is present must convert, or the error
    // ends the reading of the form.
    return rtl::StrToInt(Texto(s, k, "0"));
  }
  // A CEP as it is written ("13010-100", "13.010-100", "13010 100"): its dash, dots and blanks
  // are no part of the number. Read as a bare integer it was none, and the address went without
  // its CEP. A text that is still no number reads as 0, as before.
  int Cep(std::string_view s, std::string_view k) const {
    // "13.010-100" is collected as "13010100" and converted. The result is an integer, so a
    // leading zero is not kept: "01310-100" gives 1310100.
    std::string digitos;
    for (const char c : Texto(s, k))
      if (c != '-' && c != '.' && c != ' ' && c != '\t') digitos += c;
    return rtl::StrToIntDef(digitos, 0);
  }
  // A code of a table of two-digit codes (modal, units, kinds of document, vehicle and body)
  // written as a number without its leading zero ("1" for "01", as a form writing integers
  // gives it) is that code: not found in the table, it took the table's first value without a
  // word, and "cUnid=1", kilograms, went out as cubic metres.
  static std::string DoisDigitos(std::string codigo) {
    // Only a lone digit is padded. "10", an empty text and a single letter pass unchanged.
    if (codigo.size() == 1 && codigo[0] >= '0' && codigo[0] <= '9') codigo.insert(0, "0");
    return codigo;
  }
  std::string Codigo2(std::string_view s, std::string_view k, std::string_view def = "") const {
    // The default goes through the same padding, so either form of a default code works.
    return DoisDigitos(Texto(s, k, def));
  }
  // A text that is no number reads as 0; thousand separators before a decimal mark of the
  // other kind are dropped, so that "1.234,56" is not such a text.
  double Numero(std::string_view s, std::string_view k) const {
    // Blanks are trimmed before the marks are examined; the text then goes from "1.234,56" to
    // "1234,56" and is converted to 1234.56.
    return fiscal::TextoParaNumeroOuPadrao(SemMilhares(rtl::Trim(Texto(s, k))), 0);
  }
  // Money and quantities are held to four decimals. A number too large to scale has no
  // decimals left to round and is kept as it is: scaled, it became infinite.
  double Valor(std::string_view s, std::string_view k) const {
    // Scales by 10000, rounds to a whole number and scales back: 12.34567 becomes 123456.7, then
    // 123457, then 12.3457. Halves round away from zero.
    const double v = Numero(s, k);
    const double escalado = v * 10000.0;
    return std::isfinite(escalado) ? std::round(escalado) / 10000.0 : v;
  }
  rtl::TDateTime Data(std::string_view s, std::string_view k) const {
    const std::string t = Texto(s, k, "0");
    // Zero is the value for no date, so a missing key, an empty text and "0" skip the conversion.
    if (t.empty() || t == "0") return 0;
    return fiscal::TextoParaDataHora(t);
  }
  // A text that is not a time raises the conversion error.
  rtl::TDateTime Hora(std::string_view s, std::string_view k) const {
    const std::string t = Texto(s, k, "0");
    // A missing key arrives here as "0" and gives time 0, which is midnight.
    return t == "0" ? 0 : rtl::StrToTime(t);
  }

  // One repeated group: sections `prefixo` + a counted index from 1 while the loop key is
  // neither missing nor "FIM" (nor empty, for the groups that end so). The index width bounds
  // the count.
  template <class F>
  void Grupo(const std::string& prefixo, std::string_view chave, bool terminaVazio, F&& ler,
             int digitos = 3) const {
    // Two digits can number up to 99 and three up to 999; a larger index would widen the section
    // name and break the fixed-width scheme.
    const int maximo = digitos == 2 ? 99 : 999;
    for (int i = 1; i <= maximo; ++i) {
      const std::string secao = prefixo + Indice(i, digitos);
      // The default "FIM" makes a missing section look like an explicit end mark. Numbering must
      // therefore have no gaps: with sections 001 and 003 present, reading stops at 002 and 003 is
      // not reached.
      const std::string v = Texto(secao, chave, "FIM");
      // With terminaVazio false, an empty loop value still counts as an item and the callback runs
      // for it.
      if (v == "FIM" || (terminaVazio && v.empty())) break;
      // Passes the section for the other keys, the index for building the names of nested
      // sections, and the loop value so that it need not be read again.
      ler(secao, i, v);
    }
  }

  // A group whose items hold only their loop value.
  template <class TLista, class TItem>
  void Lista(const std::string& prefixo, std::string_view chave, bool terminaVazio, TLista& lista,
             std::string TItem::*campo, int digitos = 3) const {
    // The pointer to member says which text field of the new item takes the loop value, so one
    // routine serves lists of different item types.
    Grupo(
        prefixo, chave, terminaVazio,
        [&](const std::string&, int, const std::string& v) { lista.Add().*campo = v; }, digitos);
  }

  // Pads with zeros to the given width: 7 gives "007", or "07" with two digits. Nested groups are
  // found by joining such indexes, so the width must match the form's.
  static std::string Indice(int i, int digitos = 3) {
    char b[16];
    std::snprintf(b, sizeof b, "%0*d", digitos, i);
    return b;
  }

 private:
  // Not owned: the INI object must outlive the reader. LerArqIni declares it first, so it is
  // destroyed last.
  const rtl::TMemIniFile& ini_;
};

// The address keys shared by every party with an address.
void LerEndereco(const LeitorIni& l, const std::string& s, fiscal::TEndereco& e, int cPaisPadrao,
                 std::string_view xPaisPadrao, bool xCplSeNaoVazio = false) {
  e.xLgr = l.Texto(s, "xLgr");
  e.nro = l.Texto(s, "nro");
  const std::string xCpl = l.Texto(s, "xCpl");
  // With the flag set, an empty complement leaves the value already in the model; without it, the
  // field is overwritten even by an empty text.
  if (!xCplSeNaoVazio || !xCpl.empty()) e.xCpl = xCpl;
  e.xBairro = l.Texto(s, "xBairro");
  e.cMun = l.Inteiro(s, "cMun");
  e.xMun = l.Texto(s, "xMun");
  e.CEP = l.Cep(s, "CEP");
  e.UF = l.Texto(s, "UF");
  // The caller's country defaults stand in for missing keys, because parties differ in whether a
  // country may be assumed.
  e.cPais = l.Inteiro(s, "cPais", cPaisPadrao);
  e.xPais = l.Texto(s, "xPais", xPaisPadrao);
}

// The identity keys of a party; the optional ones exist only on some parties.
template <class TParte>
void LerParte(const LeitorIni& l, const std::string& s, TParte& p) {
  p.CNPJCPF = l.Texto(s, "CNPJCPF");
  p.IE = l.Texto(s, "IE");
  p.xNome = l.Texto(s, "xNome");
  // Checked at compile time for each party type, so one template also serves parties that have no
  // such field; for them the key is not read.
  if constexpr (requires { p.xFant; }) p.xFant = l.Texto(s, "xFant");
  p.fone = l.Texto(s, "fone");
  p.email = l.Texto(s, "email");
  if constexpr (requires { p.ISUF; }) p.ISUF = l.Texto(s, "ISUF");
}

// Collection or delivery place.
template <class TLocal>
void LerLocal(const LeitorIni& l, const std::string& s, TLocal& p) {
  // These places have neither postal code nor country in the form, which is why LerEndereco is not
  // used for them.
  p.CNPJCPF = l.Texto(s, "CNPJCPF");
  p.xNome = l.Texto(s, "xNome");
  p.xLgr = l.Texto(s, "xLgr");
  p.nro = l.Texto(s, "nro");
  p.xCpl = l.Texto(s, "xCpl");
  p.xBairro = l.Texto(s, "xBairro");
  p.cMun = l.Inteiro(s, "cMun");
  p.xMun = l.Texto(s, "xMun");
  p.UF = l.Texto(s, "UF");
}

// Fills the identification and also changes the configuration, whose model follows the form. The
// state code cUF is left to LerEmitente, because its default depends on the issuer's address.
void LerIde(const LeitorIni& l, TCTe& c, TConfiguracoesCTe& conf) {
  const std::string s = "ide";
  fiscal::TIde& ide = c.ide();
  ide.cCT = l.Inteiro(s, "cCT");
  ide.CFOP = l.Inteiro(s, "CFOP");
  ide.natOp = l.Texto(s, "natOp");
  ide.forPag = fiscal::CodigoParaFormaPagamento(l.Texto(s, "forPag", "0"));
  // Without a model the configured one stays: a CT-e form never names an NF-e model.
  ide.modelo = l.Inteiro(s, "mod", conf.Geral().ModeloDFCodigo());
  // The configuration keeps this model after the call: once a form with mod=67 has been read, a
  // following form without "mod" takes 67 as its default.
  conf.Geral().SetModeloDF(fiscal::CodigoParaModeloCTe(rtl::IntToStr(ide.modelo)));
  ide.serie = l.Inteiro(s, "serie", 1);
  ide.nCT = l.Inteiro(s, "nCT");
  ide.dhEmi = l.Data(s, "dhEmi");
  ide.fusoDhEmi.clear();  // a form's times are the configured zone's
  ide.tpImp = fiscal::CodigoParaTipoImpressao(l.Texto(s, "tpImp", "1"));
  // Emission form and environment fall back to the configured ones, so a form can leave them out
  // and follow the component's settings.
  ide.tpEmis = fiscal::CodigoParaTipoEmissao(
      l.Texto(s, "tpemis", rtl::IntToStr(conf.Geral().FormaEmissaoCodigo())));
  ide.tpAmb = fiscal::CodigoParaTipoAmbiente(
      l.Texto(s, "tpAmb", fiscal::TipoAmbienteParaCodigo(conf.WebServices().Ambiente)));
  ide.tpCTe = fiscal::CodigoParaTipoCTe(l.Texto(s, "tpCTe", "0"));
  ide.procEmi = fiscal::CodigoParaProcessoEmissao(l.Texto(s, "procEmi", "0"));
  ide.verProc = l.Texto(s, "verProc", "ZefoCTe");
  ide.refCTe = l.Texto(s, "refCTe");
  ide.cMunEnv = l.Inteiro(s, "cMunEnv");
  ide.xMunEnv = l.Texto(s, "xMunEnv");
  ide.UFEnv = l.Texto(s, "UFEnv");
  // Codigo2 lets the form write "1" for the table's "01".
  ide.modal = fiscal::CodigoParaModal(l.Codigo2(s, "modal", "01"));
  ide.tpServ = fiscal::CodigoParaTipoServico(l.Texto(s, "tpServ", "0"));
  ide.cMunIni = l.Inteiro(s, "cMunIni");
  ide.xMunIni = l.Texto(s, "xMunIni");
  ide.UFIni = l.Texto(s, "UFIni");
  ide.cMunFim = l.Inteiro(s, "cMunFim");
  ide.xMunFim = l.Texto(s, "xMunFim");
  ide.UFFim = l.Texto(s, "UFFim");
  ide.retira = fiscal::CodigoParaRetira(l.Texto(s, "retira", "0"));
  // An empty text does not overwrite the detail already in the model.
  if (const std::string t = l.Texto(s, "xDetRetira"); !t.empty()) ide.xDetRetira = t;
  ide.dhCont = l.Data(s, "dhCont");
  ide.fusoDhCont.clear();
  ide.xJust = l.Texto(s, "xJust");
  ide.indGlobalizado = fiscal::CodigoParaIndicador(l.Texto(s, "indGlobalizado", "0"));
  ide.indIEToma = fiscal::CodigoParaIndIEDest(l.Texto(s, "indIEToma", "1"));
  // The short form of the taker is read from section "toma3" in each call; the full party in
  // "toma4" is handled separately below.
  ide.toma03().Toma = fiscal::CodigoParaTomador(l.Texto("toma3", "toma", "0"));
  l.Lista("infPercurso", "UFPer", true, ide.infPercurso(),
          &fiscal::TinfPercursoCollectionItem::UFPer);

  const std::string t4 = "toma4";
  // The name decides whether the section counts: without xNome its other keys are ignored and the
  // model's toma4 is not filled.
  if (!l.Texto(t4, "xNome").empty()) {
    fiscal::TToma4& t = ide.toma4();
    t.toma = fiscal::CodigoParaTomador(l.Texto(t4, "toma", "0"));
    LerParte(l, t4, t);
    // No country is assumed here: missing keys give 0 and an empty name.
    LerEndereco(l, t4, t.enderToma(), 0, "");
  }
}

void LerCompl(const LeitorIni& l, TCTe& c) {
  const std::string s = "compl";
  fiscal::TCompl& co = c.Compl();
  co.xCaracAd = l.Texto(s, "xCaracAd");
  co.xCaracSer = l.Texto(s, "xCaracSer");
  co.xEmi = l.Texto(s, "xEmi");
  // The flow's texts live in the same "compl" section as the rest; only its passages have numbered
  // sections of their own, "PASS001" onwards.
  co.fluxo().xOrig = l.Texto(s, "xOrig");
  co.fluxo().xDest = l.Texto(s, "xDest");
  co.fluxo().xRota = l.Texto(s, "xRota");
  l.Lista("PASS", "xPass", true, co.fluxo().pass(), &fiscal::TPassCollectionItem::xPass);

  fiscal::TEntrega& e = co.Entrega();
  // TipoData selects which delivery-date part is filled, while tpPer is the value stored inside
  // that part. They are separate keys, and nothing here derives one from the other.
  e.TipoData = fiscal::CodigoParaTipoDataPeriodo(l.Texto(s, "TipoData", "0"));
  // Reads the key only in the branch that needs it, so each part gets its own type without
  // repeating the conversion.
  const auto tpPer = [&] { return fiscal::CodigoParaTipoDataPeriodo(l.Texto(s, "tpPer", "0")); };
  switch (e.TipoData) {
    case fiscal::tdSemData:
      e.semData().tpPer = tpPer();
      break;
    case fiscal::tdNaData:
    // These three kinds carry a single date and share one part; tpPer tells them apart there. The
    // period kind needs a start and an end instead.
    case fiscal::tdAteData:
    case fiscal::tdApartirData:
      e.comData().tpPer = tpPer();
      e.comData().dProg = l.Data(s, "dProg");
      break;
    case fiscal::tdNoPeriodo:
      e.noPeriodo().tpPer = tpPer();
      e.noPeriodo().dIni = l.Data(s, "dIni");
      e.noPeriodo().dFim = l.Data(s, "dFim");
      break;
    default:
      break;
  }
  // The time follows the same scheme as the date: TipoHora picks the part and tpHor is stored in
  // it.
  e.TipoHora = fiscal::CodigoParaTipoHorarioIntervalo(l.Texto(s, "TipoHora", "0"));
  const auto tpHor = [&] {
    return fiscal::CodigoParaTipoHorarioIntervalo(l.Texto(s, "tpHor", "0"));
  };
  switch (e.TipoHora) {
    case fiscal::thSemHorario:
      e.semHora().tpHor = tpHor();
      break;
    case fiscal::thNoHorario:
    case fiscal::thAteHorario:
    case fiscal::thApartirHorario:
      e.comHora().tpHor = tpHor();
      // Times are strict, unlike the numbers of the form: a text that is no time raises and ends
      // the whole reading.
      e.comHora().hProg = l.Hora(s, "hProg");
      break;
    case fiscal::thNoIntervalo:
      e.noInter().tpHor = tpHor();
      e.noInter().hIni = l.Hora(s, "hIni");
      e.noInter().hFim = l.Hora(s, "hFim");
      break;
    default:
      break;
  }
  co.origCalc = l.Texto(s, "origCalc");
  co.destCalc = l.Texto(s, "destCalc");
  co.xObs = l.Texto(s, "xObs");

  // Both observation lists take "Campo"/"Texto", or the x-prefixed keys when those are missing.
  const auto obs = [&](const std::string& stem, auto& lista) {
    // Looped by hand because the loop key itself may have either of two names, which Grupo does
    // not support.
    for (int i = 1; i <= 999; ++i) {
      const std::string sec = stem + LeitorIni::Indice(i);
      const std::string campo =
          l.Existe(sec, "Campo") ? l.Texto(sec, "Campo") : l.Texto(sec, "xCampo", "FIM");
      // A "Campo" that is present but empty ends the list, even when "xCampo" has text, because
      // presence alone chose the key.
      if (campo == "FIM" || campo.empty()) break;
      auto& item = lista.Add();
      item.xCampo = campo;
      // The name of the text key is chosen independently, so a section may combine "Campo" with
      // "xTexto".
      item.xTexto = l.Existe(sec, "Texto") ? l.Texto(sec, "Texto") : l.Texto(sec, "xTexto");
    }
  };
  obs("ObsCont", co.ObsCont());
  obs("ObsFisco", co.ObsFisco());
}

void LerEmitente(const LeitorIni& l, TCTe& c) {
  const std::string s = "emit";
  fiscal::TEmit& e = c.emit();
  e.CNPJ = l.Texto(s, "CNPJ");
  e.IE = l.Texto(s, "IE");
  e.xNome = l.Texto(s, "xNome");
  e.xFant = l.Texto(s, "xFant");
  fiscal::TEnderEmit& a = e.enderEmit();
  a.xLgr = l.Texto(s, "xLgr");
  a.nro = l.Texto(s, "nro");
  a.xCpl = l.Texto(s, "xCpl");
  a.xBairro = l.Texto(s, "xBairro");
  a.cMun = l.Inteiro(s, "cMun");
  a.xMun = l.Texto(s, "xMun");
  a.CEP = l.Cep(s, "CEP");
  a.UF = l.Texto(s, "UF");
  // The issuer's telephone belongs to its address in the model, whereas LerParte stores the other
  // parties' on the party.
  a.fone = l.Texto(s, "fone");
  // Runs after the address, because the state's abbreviation gives the default: with UF=SP and no
  // cUF, the code of SP is used. An explicit cUF in "ide" wins.
  c.ide().cUF = l.Inteiro("ide", "cUF", fiscal::CodigoDaSiglaUF(a.UF));
}

void LerRemetenteETomador(const LeitorIni& l, TCTe& c) {
  LerParte(l, "rem", c.rem());
  LerEndereco(l, "rem", c.rem().enderReme(), 1058, "BRASIL");
  LerLocal(l, "locColeta", c.rem().locColeta());
  // Section "toma" is separate from "toma3" and "toma4", and counts only when it has a CNPJCPF.
  if (!l.Texto("toma", "CNPJCPF").empty()) {
    LerParte(l, "toma", c.toma());
    // The country code has a default here, but its name stays empty unless the form gives it.
    LerEndereco(l, "toma", c.toma().enderToma(), 1058, "");
  }
}

void LerDemaisPartes(const LeitorIni& l, TCTe& c) {
  LerParte(l, "Exped", c.exped());
  LerEndereco(l, "Exped", c.exped().enderExped(), 1058, "BRASIL");
  LerParte(l, "Receb", c.receb());
  LerEndereco(l, "Receb", c.receb().enderReceb(), 1058, "BRASIL");
  LerParte(l, "Dest", c.dest());
  // The last argument keeps a complement already in the model when the form has none; the other
  // parties here overwrite it.
  LerEndereco(l, "Dest", c.dest().enderDest(), 1058, "BRASIL", true);
  LerLocal(l, "locEnt", c.dest().locEnt());
}

void LerValores(const LeitorIni& l, TCTe& c) {
  c.vPrest().vTPrest = l.Valor("vPrest", "vTPrest");
  c.vPrest().vRec = l.Valor("vPrest", "vRec");
  // Only a missing name or "FIM" ends the components, so one with an empty name is still added
  // with its value.
  l.Grupo("Comp", "xNome", false, [&](const std::string& s, int, const std::string& v) {
    fiscal::TCompCollectionItem& item = c.vPrest().Comp().Add();
    item.xNome = v;
    item.vComp = l.Valor(s, "vComp");
  });
}

void LerImpostos(const LeitorIni& l, TCTe& c) {
  fiscal::TImp& imp = c.imp();
  // Chosen for each key by its presence, so vTotTrib may come from "Imp" while infAdFisco comes
  // from "ICMS". A key missing from both is read from "ICMS" and gives its default.
  const auto impOuICMS = [&](std::string_view k) {
    return std::string(l.Existe("Imp", k) ? "Imp" : "ICMS");
  };
  imp.vTotTrib = l.Valor(impOuICMS("vTotTrib"), "vTotTrib");
  imp.infAdFisco = l.Texto(impOuICMS("infAdFisco"), "infAdFisco");

  fiscal::TICMS& icms = imp.ICMS();
  // Each group present sets the situation; the last one read decides.
  const auto cst = [&](std::string_view s, fiscal::TpcnCSTIcms& campo) {
    // An empty or missing CST means that the group is absent: false is returned, neither the group
    // nor SituTrib changes, and the caller skips the group's values.
    const std::string t = l.Texto(s, "CST");
    if (t.empty()) return false;
    campo = fiscal::CodigoParaCSTIcms(t);
    // With CST in both "ICMS00" and "ICMS90", both groups are filled but SituTrib ends as that of
    // ICMS90. The order of the blocks below is therefore the order of precedence.
    icms.SituTrib = campo;
    return true;
  };
  if (auto& g = icms.ICMS00(); cst("ICMS00", g.CST)) {
    g.vBC = l.Valor("ICMS00", "vBC");
    // Rates are read with Numero and keep their decimals as written; amounts use Valor and are
    // held to four.
    g.pICMS = l.Numero("ICMS00", "pICMS");
    g.vICMS = l.Valor("ICMS00", "vICMS");
  }
  if (auto& g = icms.ICMS20(); cst("ICMS20", g.CST)) {
    g.pRedBC = l.Numero("ICMS20", "pRedBC");
    g.vBC = l.Valor("ICMS20", "vBC");
    g.pICMS = l.Numero("ICMS20", "pICMS");
    g.vICMS = l.Valor("ICMS20", "vICMS");
  }
  // Nothing but the CST is read for this group, so the result is not needed.
  cst("ICMS45", icms.ICMS45().CST);
  if (auto& g = icms.ICMS60(); cst("ICMS60", g.CST)) {
    g.vBCSTRet = l.Valor("ICMS60", "vBCSTRet");
    g.vICMSSTRet = l.Valor("ICMS60", "vICMSSTRet");
    g.pICMSSTRet = l.Numero("ICMS60", "pICMSSTRet");
    g.vCred = l.Valor("ICMS60", "vCred");
  }
  if (auto& g = icms.ICMS90(); cst("ICMS90", g.CST)) {
    g.pRedBC = l.Numero("ICMS90", "pRedBC");
    g.vBC = l.Valor("ICMS90", "vBC");
    g.pICMS = l.Numero("ICMS90", "pICMS");
    g.vICMS = l.Valor("ICMS90", "vICMS");
    g.vCred = l.Valor("ICMS90", "vCred");
  }
  if (auto& g = icms.ICMSOutraUF(); cst("ICMSOutraUF", g.CST)) {
    g.pRedBCOutraUF = l.Numero("ICMSOutraUF", "pRedBCOutraUF");
    g.vBCOutraUF = l.Valor("ICMSOutraUF", "vBCOutraUF");
    g.pICMSOutraUF = l.Numero("ICMSOutraUF", "pICMSOutraUF");
    g.vICMSOutraUF = l.Valor("ICMSOutraUF", "vICMSOutraUF");
  }
  // Read after the CST groups, so an indSN of 1 overrides their SituTrib; another number has no
  // effect.
  if (l.Inteiro("ICMSSN", "indSN") == 1) {
    icms.ICMSSN().indSN = 1;
    icms.SituTrib = fiscal::cstICMSSN;
  }
  // The whole group depends on one rate: when pICMSInterPart is missing, zero or no number, the
  // other keys of the section are ignored.
  if (const std::string s = "ICMSUFFim"; l.Numero(s, "pICMSInterPart") != 0) {
    fiscal::TICMSUFFim& u = imp.ICMSUFFim();
    u.vBCUFFim = l.Valor(s, "vBCUFFim");
    u.pFCPUFFim = l.Numero(s, "pFCPUFFim");
    u.pICMSUFFim = l.Numero(s, "pICMSUFFim");
    u.pICMSInter = l.Numero(s, "pICMSInter");
    u.pICMSInterPart = l.Numero(s, "pICMSInterPart");
    u.vFCPUFFim = l.Valor(s, "vFCPUFFim");
    u.vICMSUFFim = l.Valor(s, "vICMSUFFim");
    u.vICMSUFIni = l.Valor(s, "vICMSUFIni");
  }
  const std::string s = "infTribFed";
  // Federal taxes have no presence test; missing keys simply give 0.
  fiscal::TinfTribFed& f = imp.infTribFed();
  f.vPIS = l.Valor(s, "vPIS");
  f.vCOFINS = l.Valor(s, "vCOFINS");
  f.vIR = l.Valor(s, "vIR");
  f.vINSS = l.Valor(s, "vINSS");
  f.vCSLL = l.Valor(s, "vCSLL");
}

// A load unit with its seals; `i` is the prefix of the indexes above it.
template <class TLista>
void LerUnidadesCarga(const LeitorIni& l, const std::string& i, TLista& lista) {
  // The names join the indexes of the levels above: under document 1 the first unit is
  // "infUnidCarga001001", and under that document's transport unit 2 it is
  // "infUnidCarga001002001".
  l.Grupo("infUnidCarga" + i, "idUnidCarga", false,
          [&](const std::string& s, int, const std::string& v) {
            fiscal::TinfUnidCargaCollectionItem& u = lista.Add();
            u.tpUnidCarga = fiscal::CodigoParaUnidCarga(l.Texto(s, "tpUnidCarga", "1"));
            u.idUnidCarga = v;
            u.qtdRat = l.Valor(s, "qtdRat");
            // Cutting the group's name off the section leaves the full index path. From
            // "infUnidCarga001002003" remains "001002003", so the first seal is in
            // "lacUnidCarga001002003001".
            const std::string k = s.substr(std::string_view("infUnidCarga").size());
            l.Lista("lacUnidCarga" + k, "nLacre", false, u.lacUnidCarga(),
                    &fiscal::TlacUnidCargaCollectionItem::nLacre);
          });
}

// The units of document i: the sections carry only the indexes, so a note, an electronic
// note and another document of the same index read the same units.
template <class TDocumento>
void LerUnidades(const LeitorIni& l, int i, TDocumento& d) {
  const std::string pi = LeitorIni::Indice(i);
  l.Grupo("infUnidTransp" + pi, "idUnidTransp", false,
          [&](const std::string& s, int j, const std::string& v) {
            fiscal::TinfUnidTranspCollectionItem& u = d.infUnidTransp().Add();
            u.tpUnidTransp = fiscal::CodigoParaUnidTransp(l.Texto(s, "tpUnidTransp", "1"));
            u.idUnidTransp = v;
            u.qtdRat = l.Valor(s, "qtdRat");
            // Joins the document's index and the transport unit's; the seals and the cargo units
            // inside this unit are both looked up under it.
            const std::string pj = pi + LeitorIni::Indice(j);
            l.Lista("lacUnidTransp" + pj, "nLacre", false, u.lacUnidTransp(),
                    &fiscal::TlacUnidTranspCollectionItem::nLacre);
            LerUnidadesCarga(l, pj, u.infUnidCarga());
          });
  // Cargo units directly under the document are searched with its index alone. Their names have
  // one index fewer than those inside a transport unit, so the two levels cannot be confused.
  LerUnidadesCarga(l, pi, d.infUnidCarga());
}

void LerDocumentos(const LeitorIni& l, TCTe& c) {
  fiscal::TInfDoc& d = c.infCTeNorm().infDoc();
  // The loop key is the note's model: a section with the other keys but without "mod" ends the
  // list. The index i is kept to find the note's units.
  l.Grupo("infNF", "mod", false, [&](const std::string& s, int i, const std::string&) {
    fiscal::TInfNFCollectionItem& n = d.infNF().Add();
    n.nRoma = l.Texto(s, "nRoma");
    n.nPed = l.Texto(s, "nPed");
    n.modelo = fiscal::CodigoParaModeloNF(l.Codigo2(s, "mod", "01"));
    n.serie = l.Texto(s, "serie");
    n.nDoc = l.Texto(s, "nDoc");
    n.dEmi = l.Data(s, "dEmi");
    n.vBC = l.Valor(s, "vBC");
    n.vICMS = l.Valor(s, "vICMS");
    n.vBCST = l.Valor(s, "vBCST");
    n.vST = l.Valor(s, "vST");
    n.vProd = l.Valor(s, "vProd");
    n.vNF = l.Valor(s, "vNF");
    n.nCFOP = l.Inteiro(s, "nCFOP");
    n.nPeso = l.Valor(s, "nPeso");
    n.PIN = l.Texto(s, "PIN");
    n.dPrev = l.Data(s, "dPrev");
    LerUnidades(l, i, n);
  });
  l.Grupo("infNFe", "chave", false, [&](const std::string& s, int i, const std::string& v) {
    fiscal::TInfNFeCollectionItem& n = d.infNFe().Add();
    n.chave = v;
    n.PIN = l.Texto(s, "PIN");
    n.dPrev = l.Data(s, "dPrev");
    LerUnidades(l, i, n);
  });
  l.Grupo("infOutros", "nDoc", false, [&](const std::string& s, int i, const std::string& v) {
    fiscal::TInfOutrosCollectionItem& o = d.infOutros().Add();
    // The padding applies here too: a tpDoc written as "0" is looked up as "00".
    o.tpDoc = fiscal::CodigoParaTipoDocumento(l.Codigo2(s, "tpDoc", "01"));
    o.descOutros = l.Texto(s, "descOutros");
    o.nDoc = v;
    o.dEmi = l.Data(s, "dEmi");
    o.vDocFisc = l.Valor(s, "vDocFisc");
    o.dPrev = l.Data(s, "dPrev");
    LerUnidades(l, i, o);
  });
}

void LerServicoSeguroECarga(const LeitorIni& l, TCTe& c) {
  fiscal::TInfCTeNorm& n = c.infCTeNorm();
  n.infServico().xDescServ = l.Texto("infServico", "xDescServ");
  n.infServico().qCarga = l.Valor("infServico", "qCarga");
  l.Grupo("infDocRef", "nDoc", false, [&](const std::string& s, int, const std::string& v) {
    fiscal::TinfDocRefCollectionItem& r = n.infDocRef().Add();
    r.nDoc = v;
    r.serie = l.Texto(s, "serie");
    r.subserie = l.Texto(s, "subserie");
    r.dEmi = l.Data(s, "dEmi");
    r.vDoc = l.Valor(s, "vDoc");
  });
  // seg and infSeg fill one list, seg's items first.
  const auto seguro = [&](const std::string& s, bool completo) {
    // Shared by the two insurance groups. The policy's endorsement number and cargo value are read
    // only when completo is true, that is, for the "infSeg" sections.
    fiscal::TSegCollectionItem& g = n.seg().Add();
    g.respSeg = fiscal::CodigoParaRspSeg(l.Texto(s, "respSeg"));
    g.xSeg = l.Texto(s, "xSeg");
    g.nApol = l.Texto(s, "nApol");
    if (completo) {
      g.nAver = l.Texto(s, "nAver");
      g.vCarga = l.Valor(s, "vCarga");
    }
  };
  l.Grupo("seg", "respSeg", false,
          [&](const std::string& s, int, const std::string&) { seguro(s, false); });

  const std::string ic = "infCarga";
  n.infCarga().vCarga = l.Valor(ic, "vCarga");
  n.infCarga().proPred = l.Texto(ic, "proPred");
  n.infCarga().xOutCat = l.Texto(ic, "xOutCat");
  n.infCarga().vCargaAverb = l.Valor(ic, "vCargaAverb");
  l.Grupo("infQ", "cUnid", false, [&](const std::string& s, int, const std::string& v) {
    fiscal::TInfQCollectionItem& q = n.infCarga().infQ().Add();
    // The loop value comes straight from the INI, without passing through Codigo2, so it is padded
    // here.
    q.cUnid = fiscal::CodigoParaUnidMed(LeitorIni::DoisDigitos(v));
    q.tpMed = l.Texto(s, "tpMed");
    q.qCarga = l.Valor(s, "qCarga");
  });

  l.Grupo("docAnt", "xNome", false, [&](const std::string& s, int i, const std::string& v) {
    fiscal::TEmiDocAntCollectionItem& e = n.docAnt().emiDocAnt().Add();
    e.CNPJCPF = l.Texto(s, "CNPJCPF");
    e.IE = l.Texto(s, "IE");
    e.UF = l.Texto(s, "UF");
    e.xNome = v;
    // Documents of issuer 1 are in "idDocAnt001001", "idDocAnt001002" and so on; numbering starts
    // again for each issuer.
    const std::string pi = "idDocAnt" + LeitorIni::Indice(i);
    for (int j = 1; j <= 999; ++j) {
      const std::string sj = pi + LeitorIni::Indice(j);
      // Either key keeps the loop going: nDoc for a paper document, chCTe for an electronic one.
      // The section ends the list when both are missing, so Grupo with its single key would not
      // do.
      const std::string laco =
          l.Existe(sj, "nDoc") ? l.Texto(sj, "nDoc") : l.Texto(sj, "chCTe", "FIM");
      if (laco == "FIM") break;
      fiscal::TIdDocAntCollectionItem& id = e.idDocAnt().Add();
      // The electronic key decides the kind: when it has text, nDoc and the other paper fields are
      // ignored. Each section thus adds one entry with a single document in it.
      if (const std::string ch = l.Texto(sj, "chCTe"); !ch.empty()) {
        // The key of a previous electronic document: chave in layout 2.00, chCTe since.
        fiscal::TIdDocAntEleCollectionItem& ele = id.idDocAntEle().Add();
        ele.chave = ch;
        ele.chCTe = ch;
      } else {
        fiscal::TIdDocAntPapCollectionItem& p = id.idDocAntPap().Add();
        p.tpDoc = fiscal::CodigoParaTipoDocumentoAnterior(l.Codigo2(sj, "tpDoc"));
        p.serie = l.Texto(sj, "serie");
        p.subser = l.Texto(sj, "subser");
        p.nDoc = l.Inteiro(sj, "nDoc");
        p.dEmi = l.Data(sj, "dEmi");
      }
    }
  });
  // Runs after "seg" so that its items follow in the shared list; moving it up would change their
  // order.
  l.Grupo("infSeg", "respSeg", false,
          [&](const std::string& s, int, const std::string&) { seguro(s, true); });
}

// Each mode is read when its own marker key has text, whatever ide.modal says. A form with several
// filled sections therefore fills several parts of the model.
void LerModais(const LeitorIni& l, TCTe& c) {
  fiscal::TInfCTeNorm& n = c.infCTeNorm();
  // RNTRC is the marker for the road part; without it, the numbered sections for orders, tolls,
  // vehicles, seals and drivers are not read in this block.
  if (const std::string s = "Rodo"; !l.Texto(s, "RNTRC").empty()) {
    fiscal::TRodo& r = n.rodo();
    r.RNTRC = l.Texto(s, "RNTRC");
    r.dPrev = l.Data(s, "dPrev");
    r.lota = fiscal::CodigoParaLotacao(l.Texto(s, "lota"));
    r.CIOT = l.Texto(s, "CIOT");
    l.Grupo("Occ", "nOcc", false, [&](const std::string& o, int, const std::string&) {
      fiscal::TOccCollectionItem& i = r.occ().Add();
      i.serie = l.Texto(o, "serie");
      i.nOcc = l.Inteiro(o, "nOcc");
      i.dEmi = l.Data(o, "dEmi");
      i.emiOcc().CNPJ = l.Texto(o, "CNPJ");
      i.emiOcc().cInt = l.Texto(o, "cInt");
      i.emiOcc().IE = l.Texto(o, "IE");
      i.emiOcc().UF = l.Texto(o, "UF");
      i.emiOcc().fone = l.Texto(o, "fone");
    });
    // Ends at the first section without a supplier's CNPJ, even if it has a purchase number.
    l.Grupo("valePed", "CNPJForn", false, [&](const std::string& v, int, const std::string&) {
      fiscal::TValePedCollectionItem& i = r.valePed().Add();
      i.CNPJForn = l.Texto(v, "CNPJForn");
      i.nCompra = l.Texto(v, "nCompra");
      i.CNPJPg = l.Texto(v, "CNPJPg");
    });
    l.Grupo("veic", "RENAVAM", false, [&](const std::string& v, int, const std::string&) {
      fiscal::TVeicCollectionItem& i = r.veic().Add();
      i.cInt = l.Texto(v, "cInt");
      i.RENAVAM = l.Texto(v, "RENAVAM");
      i.placa = l.Texto(v, "placa");
      i.tara = l.Inteiro(v, "tara");
      i.capKG = l.Inteiro(v, "capKG");
      i.capM3 = l.Inteiro(v, "capM3");
      i.tpProp = fiscal::CodigoParaTipoPropriedade(l.Texto(v, "tpProp"));
      i.tpVeic = fiscal::CodigoParaTipoVeiculo(l.Texto(v, "tpVeic"));
      // The two-digit tables of wheel set and body accept a single digit; tpProp and tpVeic above
      // are looked up exactly as written.
      i.tpRod = fiscal::CodigoParaTipoRodado(l.Codigo2(v, "tpRod"));
      i.tpCar = fiscal::CodigoParaTipoCarroceria(l.Codigo2(v, "tpCar"));
      i.UF = l.Texto(v, "UF");
      fiscal::TProp& p = i.Prop();
      p.CNPJCPF = l.Texto(v, "CNPJ");
      p.RNTRC = l.Texto(v, "RNTRC");
      p.xNome = l.Texto(v, "xNome");
      p.IE = l.Texto(v, "IE");
      // Without PropUF the owner takes the state of the vehicle, which has to be read before this
      // line.
      p.UF = l.Texto(v, "PropUF", i.UF);
      // The owner's type falls back to the vehicle's own tpProp key, converted here by a different
      // table from the one used for the vehicle.
      p.tpProp = fiscal::CodigoParaProp(l.Texto(v, "ProptpProp", l.Texto(v, "tpProp")));
    });
    l.Lista("lacre", "nLacre", false, r.lacRodo(), &fiscal::TLacRodoCollectionItem::nLacre);
    l.Grupo("moto", "xNome", false, [&](const std::string& m, int, const std::string& v) {
      fiscal::TMotoCollectionItem& i = r.moto().Add();
      i.xNome = v;
      i.CPF = l.Texto(m, "CPF");
    });
  }

  const std::string os = "RodoOS";
  // The marker for the CT-e OS road part is TAF when that key is present, and NroRegEstadual
  // otherwise.
  const std::string registro =
      l.Existe(os, "TAF") ? l.Texto(os, "TAF") : l.Texto(os, "NroRegEstadual");
  if (!registro.empty()) {
    fiscal::TRodoOS& r = n.rodoOS();
    r.TAF = l.Texto(os, "TAF");
    r.NroRegEstadual = l.Texto(os, "NroRegEstadual");
    // The CT-e OS has one vehicle: each section overwrites it, the last one read remains.
    l.Grupo("veic", "placa", false, [&](const std::string& v, int, const std::string&) {
      // The same "veic" sections can serve both road parts, but with other keys: here the loop
      // needs "placa" instead of "RENAVAM", and the owner's document is "CNPJCPF" instead of
      // "CNPJ".
      fiscal::TVeicOS& i = r.veic();
      i.placa = l.Texto(v, "placa");
      i.RENAVAM = l.Texto(v, "RENAVAM");
      i.UF = l.Texto(v, "UF");
      fiscal::TPropOS& p = i.prop();
      p.CNPJCPF = l.Texto(v, "CNPJCPF");
      p.TAF = l.Texto(v, "TAF");
      p.NroRegEstadual = l.Texto(v, "NroRegEstadual");
      p.xNome = l.Texto(v, "xNome");
      p.IE = l.Texto(v, "IE");
      p.UF = l.Texto(v, "propUF");
      p.tpProp = fiscal::CodigoParaProp(l.Texto(v, "ProptpProp", l.Texto(v, "tpProp")));
    });
  }

  // The tariff class is the marker for the air part: a section without CL is skipped whole.
  if (const std::string s = "aereo"; !l.Texto(s, "CL").empty()) {
    fiscal::TAereo& a = n.aereo();
    a.nMinu = l.Inteiro(s, "nMinu");
    a.nOCA = l.Texto(s, "nOCA");
    a.dPrevAereo = l.Data(s, "dPrevAereo");
    a.xLAgEmi = l.Texto(s, "xLAgEmi");
    a.IdT = l.Texto(s, "IdT");
    a.tarifa().CL = l.Texto(s, "CL");
    a.tarifa().cTar = l.Texto(s, "cTar");
    a.tarifa().vTar = l.Valor(s, "vTar");
    a.natCarga().xDime = l.Texto(s, "xDime");
    a.natCarga().cIMP = l.Texto(s, "cIMP");
    // The handling codes are numbered keys within "aereo" itself, "cInfManu001" onwards, not
    // numbered sections, so Grupo cannot read them.
    for (int i = 1; i <= 999; ++i) {
      const std::string v = l.Texto(s, "cInfManu" + LeitorIni::Indice(i), "FIM");
      if (v == "FIM") break;
      a.natCarga().cinfManu().Add().nInfManu = fiscal::CodigoParaInfManu(LeitorIni::DoisDigitos(v));
    }
  }

  // The ship's name is the marker for the water part, including its barges.
  if (const std::string s = "aquav"; !l.Texto(s, "xNavio").empty()) {
    fiscal::TAquav& a = n.aquav();
    a.vPrest = l.Valor(s, "vPrest");
    a.vAFRMM = l.Valor(s, "vAFRMM");
    // A missing booking number is stored as the text "0", not as an empty one.
    a.nBooking = l.Texto(s, "nBooking", "0");
    a.nCtrl = l.Texto(s, "nCtrl");
    a.xNavio = l.Texto(s, "xNavio");
    a.nViag = l.Texto(s, "nViag");
    a.direc = fiscal::CodigoParaDirecao(l.Texto(s, "direc"));
    a.prtEmb = l.Texto(s, "prtEmb");
    a.prtTrans = l.Texto(s, "prtTrans");
    a.prtDest = l.Texto(s, "prtDest");
    a.tpNav = fiscal::CodigoParaTipoNavegacao(l.Texto(s, "tpNav"));
    a.irin = l.Texto(s, "irin");
    l.Lista("balsa", "xBalsa", false, a.balsa(), &fiscal::TBalsaCollectionItem::xBalsa);
  }

  // The type of traffic is the marker; without it, neither the railways involved nor the wagons
  // are read.
  if (const std::string s = "ferrov"; !l.Texto(s, "tpTraf").empty()) {
    fiscal::TFerrov& f = n.ferrov();
    f.tpTraf = fiscal::CodigoParaTipoTrafego(l.Texto(s, "tpTraf"));
    f.fluxo = l.Texto(s, "fluxo", "0");
    f.idTrem = l.Texto(s, "idTrem", "0");
    f.vFrete = l.Valor(s, "vFrete");
    f.trafMut().respFat = fiscal::CodigoParaTrafegoMutuo(l.Texto(s, "respFat"));
    f.trafMut().ferrEmi = fiscal::CodigoParaTrafegoMutuo(l.Texto(s, "ferrEmi"));
    l.Grupo("ferroEnv", "CNPJ", false, [&](const std::string& e, int, const std::string& v) {
      fiscal::TFerroEnvCollectionItem& i = f.ferroEnv().Add();
      i.CNPJ = v;
      i.IE = l.Texto(e, "IE");
      i.xNome = l.Texto(e, "xNome");
      fiscal::TEnderFerro& a = i.enderFerro();
      a.xLgr = l.Texto(e, "xLgr");
      a.nro = l.Texto(e, "nro");
      a.xCpl = l.Texto(e, "xCpl");
      a.xBairro = l.Texto(e, "xBairro");
      a.cMun = l.Inteiro(e, "cMun");
      a.xMun = l.Texto(e, "xMun");
      a.CEP = l.Cep(e, "CEP");
      a.UF = l.Texto(e, "UF");
    });
    l.Grupo("detVag", "nVag", false, [&](const std::string& d, int, const std::string&) {
      fiscal::TDetVagCollectionItem& i = f.detVag().Add();
      // The wagon number must be an integer: "12A" raises and rejects the form, where Inteiro
      // would not.
      i.nVag = l.InteiroEstrito(d, "nVag");
      i.cap = l.Valor(d, "cap");
      i.tpVag = l.Texto(d, "tpVag");
      i.pesoR = l.Valor(d, "pesoR");
      i.pesoBC = l.Valor(d, "pesoBC");
    });
  }

  if (const std::string s = "duto"; !l.Texto(s, "dIni").empty()) {
    n.duto().vTar = l.Valor(s, "pesoRat");
    // The start date is also the marker tested above, so its text is known not to be empty here.
    n.duto().dIni = l.Data(s, "dIni");
    n.duto().dFim = l.Data(s, "dFim");
  }
}

void LerCobrancaERelacionados(const LeitorIni& l, TCTe& c) {
  fiscal::TInfCTeNorm& n = c.infCTeNorm();
  // The loop ends at the first section without nONU. The quantities are kept as text, exactly as
  // the form writes them.
  l.Grupo("peri", "nONU", false, [&](const std::string& s, int, const std::string& v) {
    fiscal::TPeriCollectionItem& p = n.peri().Add();
    p.nONU = v;
    p.xNomeAE = l.Texto(s, "xNomeAE");
    p.xClaRisco = l.Texto(s, "xClaRisco");
    p.grEmb = l.Texto(s, "grEmb");
    p.qTotProd = l.Texto(s, "qTotProd");
    p.qVolTipo = l.Texto(s, "qVolTipo");
    p.pontoFulgor = l.Texto(s, "pontoFulgor");
  });
  l.Grupo("veicNovos", "chassi", false, [&](const std::string& s, int, const std::string& v) {
    fiscal::TVeicNovosCollectionItem& vn = n.veicNovos().Add();
    vn.chassi = v;
    vn.cCor = l.Texto(s, "cCor");
    vn.xCor = l.Texto(s, "xCor");
    vn.cMod = l.Texto(s, "cMod");
    vn.vUnit = l.Valor(s, "vUnit");
    vn.vFrete = l.Valor(s, "vFrete");
  });
  // The invoice is read without a presence test, so a form without "cobr" sets an empty number and
  // zero amounts.
  fiscal::TFat& f = n.cobr().fat();
  f.nFat = l.Texto("cobr", "nFat");
  f.vOrig = l.Valor("cobr", "vOrig");
  f.vDesc = l.Valor("cobr", "vDesc");
  f.vLiq = l.Valor("cobr", "vLiq");
  // An empty nDup also ends the list, unlike the two groups above, where it would still add an
  // item.
  l.Grupo("dup", "nDup", true, [&](const std::string& s, int, const std::string& v) {
    fiscal::TDupCollectionItem& d = n.cobr().dup().Add();
    d.nDup = v;
    d.dVenc = l.Data(s, "dVenc");
    d.vDup = l.Valor(s, "vDup");
  });

  // The replaced document's key is the marker: without chCte, the taker's note and the annulment
  // key are ignored too.
  if (const std::string s = "infCteSub"; !l.Texto(s, "chCte").empty()) {
    fiscal::TInfCteSub& sub = n.infCteSub();
    sub.chCte = l.Texto(s, "chCte");
    sub.tomaICMS().refNFe = l.Texto(s, "refNFe");
    fiscal::TRefNF& r = sub.tomaICMS().refNF();
    r.CNPJCPF = l.Texto(s, "CNPJ");
    r.modelo = l.Texto(s, "mod");
    r.serie = l.Inteiro(s, "serie");
    r.subserie = l.Inteiro(s, "subserie");
    r.nro = l.Inteiro(s, "nro");
    r.valor = l.Valor(s, "valor");
    r.dEmi = l.Data(s, "dEmi");
    // The annulment CT-e's key of a taker that does not pay ICMS: in tomaNaoICMS in layout 2.00,
    // in infCteSub itself since, where the document of a later layout is written from.
    sub.tomaNaoICMS().refCteAnu = l.Texto(s, "refCteAnu");
    sub.refCteAnu = sub.tomaNaoICMS().refCteAnu;
  }
  // Overwrites the complemented document's key only when the form gives one.
  if (const std::string ch = l.Texto("infCteComp", "chave"); !ch.empty()) c.infCteComp().chave = ch;
  if (const std::string ch = l.Texto("infCteAnu", "chCte"); !ch.empty()) {
    c.infCteAnu().chCTe = ch;
    c.infCteAnu().dEmi = l.Data("infCteAnu", "dEmi");
  }
  // These sections use two-digit indexes, "autXML01" to "autXML99"; the default width would look
  // for "autXML001" and find none.
  l.Lista("autXML", "CNPJCPF", true, c.autXML(), &fiscal::TautXMLCollectionItem::CNPJCPF, 2);
}

}  // namespace

// Loads the form, aligns version and model in the configuration, fills the model part by part and
// then generates the XML. List items are added without clearing earlier ones, so it expects a new
// document such as LoadFromIni provides. Failures leave as exceptions; the return value is always
// true.
bool Conhecimento::LerArqIni(const std::string& AIniString) {
  rtl::TMemIniFile ini;
  fiscal::CarregarIniDeArquivoOuTexto(AIniString, ini);
  const LeitorIni l(ini);
  TConfiguracoesCTe& conf = Configuracoes();
  TCTe& c = *cte_;

  // A missing version takes the configured one. A text that is no number becomes 0 in the model,
  // and the configuration is then set from "2.00".
  c.infCTe().versao = fiscal::TextoParaNumeroOuPadrao(
      l.Texto("infCTe", "versao", fiscal::VersaoCTeParaTexto(conf.Geral().VersaoDF())), 0);
  // Written with a point whatever the process's locale (the toolkit sets it from the
  // environment, and printf would write "3,00" under a Brazilian desktop) and the regional
  // settings.
  const std::string versao =
      c.infCTe().versao > 0 ? fiscal::NumeroParaTexto(c.infCTe().versao, '.', "0.00") : "2.00";
  // The configuration keeps this version after the call, so it becomes the default for following
  // forms that name none.
  conf.Geral().SetVersaoDF(fiscal::TextoParaVersaoCTe(versao));

  // Comes after the version, and settles the configured model before the remaining parts are read.
  LerIde(l, c, conf);
  LerCompl(l, c);
  LerEmitente(l, c);
  LerRemetenteETomador(l, c);
  LerDocumentos(l, c);
  LerDemaisPartes(l, c);
  LerValores(l, c);
  LerImpostos(l, c);
  LerServicoSeguroECarga(l, c);
  LerModais(l, c);
  LerCobrancaERelacionados(l, c);

  // Has to come last, since it writes the document from the model filled above.
  GerarXML();
  return true;
}

// Adds an empty document and fills it from the form, given as a file or as the text itself. On
// success the list holds at least that document, so the result is true; a failure reaches the
// caller as the original exception.
bool TConhecimentos::LoadFromIni(const std::string& AIniString) {
  Add();
  try {
    // Add has put the new document at the end, so back() is the one to fill, and also the one to
    // remove on failure.
    itens_.back()->LerArqIni(AIniString);
  } catch (...) {
    // A form that fails half-way must not leave a document ready to be signed and sent.
    itens_.pop_back();
    throw;
  }
  return Count() > 0;
}

}  // namespace cte
