// Turning the form into document 0 of ZefoCTe1.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <set>
#include <string_view>
#include <system_error>
#include <utility>

#include "app/Configuracao.h"
#include "app/Conversoes.h"
#include "app/DM1.h"
#include "app/Frm_CTe.h"
#include "app/MapasCTe.h"
#include "cte/Conhecimentos.h"
#include "fiscal/CTeEnums.h"
#include "fiscal/StateCodes.h"
#include "fiscal/TextUtil.h"
#include "platform/rtl/Accents.h"
#include "platform/rtl/Clock.h"
#include "platform/rtl/Currency.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/Text.h"
#include "platform/widgets/Controls.h"
#include "platform/widgets/Dialogs.h"

namespace app {

using namespace mapas;

namespace {

constexpr const char* kObsSimplesNacional =
    ";Documento emitido por ME ou EPP optante pelo Simples Nacional"
    ";Nao gera direito a credito fiscal de ICMS";

// Rounds to cents, a half to the even cent, judging the decimal digits the value reads as (its
// shortest text, which is the text typed or kept by the table): 0.12505 goes up to 0.13, where a
// first rounding to the currency's four decimals made it the half 0.1250 and sent it down. A
// value outside the currency's range raises its conversion error.
double Arredondar2(double valor) {
  rtl::Currency::FromDouble(valor);
  // Less than half a cent is no cent (and a tiny value's digits would not fit the text).
  if (std::fabs(valor) < 0.005) return 0;
  char texto[64];
  const auto [fim, erro] =
      std::to_chars(texto, texto + sizeof texto, std::fabs(valor), std::chars_format::fixed);
  if (erro != std::errc()) throw rtl::EConvertError("Valor sem texto decimal");
  const std::string_view t(texto, static_cast<size_t>(fim - texto));
  const size_t ponto = t.find('.');
  const std::string_view inteira = t.substr(0, ponto);
  const std::string_view fracao = ponto == std::string_view::npos ? "" : t.substr(ponto + 1);
  int64_t centavos = 0;
  for (const char c : inteira) centavos = centavos * 10 + (c - '0');
  for (size_t i = 0; i < 2; ++i)
    centavos = centavos * 10 + (i < fracao.size() ? fracao[i] - '0' : 0);
  if (fracao.size() > 2) {
    const std::string_view resto = fracao.substr(2);
    const bool acima = resto[0] > '5' || (resto[0] == '5' && resto.find_first_not_of('0', 1) !=
                                                                 std::string_view::npos);
    const bool metade = resto[0] == '5' && !acima;
    if (acima || (metade && centavos % 2 != 0)) ++centavos;
  }
  return rtl::Currency::FromRaw((valor < 0 ? -centavos : centavos) * 100).ToDouble();
}

// Reading the form's controls by name.
class Leitor {
 public:
  explicit Leitor(const TFrm_TrelmCTe& j) : j_(j) {}

  QLineEdit* Edit(const std::string& nome) const {
    auto* e = j_.Controle<QLineEdit>(nome.c_str());
    if (e == nullptr) throw rtl::Exception("Controle não encontrado: " + nome);
    return e;
  }
  // A letter pasted decomposed (a letter and a combining accent) is read as the letter it shows,
  // so that it counts once against the field's size and is written as typed.
  std::string Texto(const std::string& nome) const {
    return rtl::ComposeAccents(Edit(nome)->text().toStdString());
  }
  std::string Trim(const std::string& nome) const { return rtl::Trim(Texto(nome)); }
  bool Preenchido(const std::string& nome) const { return !Texto(nome).empty(); }
  std::string Combo(const std::string& nome) const {
    auto* c = j_.Controle<QComboBox>(nome.c_str());
    return c == nullptr ? std::string() : rtl::ComposeAccents(widgets::ComboText(c));
  }
  bool Marcado(const char* nome) const {
    auto* b = j_.Controle<QAbstractButton>(nome);
    return b != nullptr && b->isChecked();
  }
  int ItemDoGrupo(const char* nome) const {
    auto* g = j_.Controle<widgets::TRadioGroup>(nome);
    return g == nullptr ? -1 : g->ItemIndex();
  }
  // The memo's lines, each followed by a line break.
  std::string Memo(const char* nome) const {
    auto* m = j_.Controle<QPlainTextEdit>(nome);
    if (m == nullptr) return {};
    QString t = m->toPlainText();
    if (t.isEmpty()) return {};
    if (!t.endsWith(QLatin1Char('\n'))) t += QLatin1Char('\n');
    return rtl::ComposeAccents(t.toStdString());
  }

  int Int(const std::string& nome) const { return Trelm_StrToInt(Edit(nome)); }
  // Strict: an empty or non-numeric text raises the conversion error, naming the edit as the
  // conversion box does, so that the operator knows which field ends the generation.
  int IntEstrito(const std::string& nome) const {
    const std::string t = Texto(nome);
    long long v = 0;
    if (!rtl::TryStrToInt64(t, v) || v < std::numeric_limits<int>::min() ||
        v > std::numeric_limits<int>::max()) {
      Recusar(nome, "Erro na conversão para número inteiro.", t);
    }
    return static_cast<int>(v);
  }
  // A CEP as it is written ("13010-100", "13.010-100"): its punctuation and blanks are no part
  // of the number. Empty gives 0; a text that is no number even so names its edit and ends the
  // action, rather than sending the address without its CEP.
  int Cep(const std::string& nome) const {
    const QLineEdit* e = Edit(nome);
    QLineEdit digitos;
    digitos.setObjectName(e->objectName());
    digitos.setToolTip(e->toolTip());
    std::string t = RetirarPontuacao(Texto(nome));
    t.erase(std::remove(t.begin(), t.end(), ' '), t.end());
    digitos.setText(QString::fromStdString(t));
    return Trelm_StrToInt(&digitos);
  }
  double Dec2(const std::string& nome) const { return Arredondar2(Trelm_StrToValor(Edit(nome))); }
  double Cur(const std::string& nome) const { return Trelm_StrToCurr(Edit(nome)).ToDouble(); }
  rtl::TDateTime Data(const std::string& nome) const { return Trelm_StrToDate(Edit(nome)); }
  rtl::TDateTime Hora(const std::string& nome) const { return Trelm_StrToTime(Edit(nome)); }
  // A code that names no state (the "-1" of an abbreviation the table lacks) ends the action
  // naming its edit, rather than sending the address without its UF.
  std::string UF(const std::string& nome) const {
    const std::string sigla = fiscal::CodigoParaSiglaUF(IntEstrito(nome));
    if (sigla.empty()) Recusar(nome, "Código de UF que não é o de um estado.", Texto(nome));
    return sigla;
  }
  std::string Doc(const std::string& nome) const { return RetirarPontuacao(Texto(nome)); }
  // An access key as the DANFE and the DACTE print it ("3518 0433 ...", or with dots and
  // dashes): its blanks and punctuation are no part of it, as in the grids' key columns. A text
  // that is no run of digits even so goes as typed, for the validation to name it.
  std::string Chave(const std::string& nome) const {
    std::string digitos;
    for (const char c : RetirarPontuacao(Texto(nome)))
      if (c != ' ' && c != '\t') digitos += c;
    const bool numero =
        !digitos.empty() && digitos.find_first_not_of("0123456789") == std::string::npos;
    return numero ? digitos : Texto(nome);
  }
  // A value the access key holds in a fixed number of digits: outside `minimo`..`maximo` it
  // would make a key of another length (or with a minus sign in it), so it ends the generation
  // with the conversion error naming the edit.
  void NaChave(const std::string& nome, const std::string& texto, int valor, int minimo, int maximo,
               const char* oque) const {
    if (valor >= minimo && valor <= maximo) return;
    Recusar(nome,
            std::string(oque) + " fora da chave de acesso: informe de " + std::to_string(minimo) +
                " a " + std::to_string(maximo) + ".",
            texto);
  }

 private:
  // Ends the generation with the conversion error that names the edit, as the conversion box
  // names it, so that the operator knows which field to mend.
  [[noreturn]] void Recusar(const std::string& nome, const std::string& mensagem,
                            const std::string& texto) const {
    const QLineEdit* e = Edit(nome);
    throw rtl::EConvertError(mensagem + "\rConteúdo: " + texto +
                             "\rCampo: " + e->objectName().toStdString() +
                             "\rInstrução: " + e->toolTip().toStdString());
  }

  const TFrm_TrelmCTe& j_;
};

void Mensagem(const std::string& texto) {
  widgets::GetDialogs().ShowInformation(texto);
}

// Every row of a table, from the first; the grids stay still meanwhile (unless `mestre`) and the
// table goes back to the row the operator had selected.
template <class F>
void CadaLinha(db::TDataSet& tabela, F&& f, bool mestre = false) {
  tabela.SetActive(true);
  tabela.CheckBrowseMode();
  const db::TBookmark marca = tabela.BookmarkAvailable() ? tabela.GetBookmark() : db::TBookmark();
  if (!mestre) tabela.DisableControls();
  try {
    tabela.First();
    while (!tabela.Eof()) {
      f(tabela);
      tabela.Next();
    }
  } catch (...) {
    if (!mestre) tabela.EnableControls();
    throw;
  }
  if (!marca.empty() && tabela.BookmarkValid(marca)) tabela.GotoBookmark(marca);
  if (!mestre) tabela.EnableControls();
}

// CadaLinha on a master table (DocAnt): its links stay live, since with the controls disabled
// its detail would not follow its moves and would show another master's rows.
template <class F>
void CadaLinhaDoMestre(db::TDataSet& tabela, F&& f) {
  CadaLinha(tabela, std::forward<F>(f), true);
}

std::string Col(db::TDataSet& t, const char* nome) {
  return t.FieldByName(nome).AsString();
}
double ColDec(db::TDataSet& t, const char* nome) {
  return rtl::Currency::FromDouble(t.FieldByName(nome).AsFloat()).ToDouble();
}
double ColDec2(db::TDataSet& t, const char* nome) {
  return Arredondar2(t.FieldByName(nome).AsFloat());
}
rtl::TDateTime ColData(db::TDataSet& t, const char* nome) {
  db::TField& f = t.FieldByName(nome);
  return f.IsNull() ? 0 : f.AsDateTime();
}

// A registration reading "isento" in any letter case, or between blanks, is the exemption, which
// the layout writes "ISENTO": as typed, it held no number, so a party went without a registration
// (a taker as a non-contributor) and a previous documents' issuer with an empty one.
std::string InscricaoOuIsento(const std::string& ie) {
  return rtl::AnsiUpperCase(rtl::Trim(ie)) == "ISENTO" ? std::string("ISENTO") : ie;
}

// The state of a previous documents' issuer as typed into its grid: in small letters or between
// blanks it is that state, written as the layout takes it ("sp" went out as typed and the
// authority refused the document). Where it goes with the issuer's IE, a text that names no
// state (nor "EX", abroad) ends the generation naming the issuer, rather than going out to be
// refused; an issuer without a registration writes no state.
std::string UFDoEmissor(db::TDataSet& t) {
  const std::string texto = Col(t, "UF");
  const std::string sigla = rtl::UpperCase(rtl::Trim(texto));
  const std::string ie = rtl::Trim(InscricaoOuIsento(Col(t, "IE")));
  if (!ie.empty() && ie != "ISENTO" && !fiscal::SiglaUFEhValida(sigla))
    throw rtl::EConvertError(
        "UF do emitente de documentos anteriores que não é a de um estado."
        "\rConteúdo: " +
        texto + "\rEmitente: " + Col(t, "CNPJCPF"));
  return sigla;
}

void GerarParte(const Leitor& l, const Parte& p, const ParteDoModelo& m) {
  const std::string pre = p.prefixo;
  auto E = [&](const char* campo) { return "Edt" + pre + campo; };
  *m.xNome = l.Texto(E("RazSoc"));
  if (m.xFant != nullptr) *m.xFant = l.Texto(E("NomeFant"));
  for (const auto& c : kEnderecoTexto) m.ender->*c.membro = l.Texto(E(c.campo));
  m.ender->cMun = p.regra == RegraDoDocumento::Remetente ? l.IntEstrito(E("Cod")) : l.Int(E("Cod"));
  m.ender->CEP = l.Cep(p.cep);
  m.ender->UF = l.UF(E("UF"));
  const std::string pais = l.Combo("CmbBx" + pre + "Pais");
  if (std::string(p.prefixo) == "Tom") {
    if (rtl::AnsiUpperCase(pais) == "BRASIL") m.ender->cPais = 1058;
  } else {
    m.ender->cPais = 1058;
  }
  m.ender->xPais = pais;

  // The registration goes as typed, without punctuation; only the sender without one is
  // "ISENTO". A failed check of the CPF/CNPJ is the operator's to see, not a reason to send
  // another registration.
  const std::string cpfCnpj = l.Texto(E("CpfCnpj"));
  const bool valido = CNPJValido(cpfCnpj, p.rotulo);
  *m.CNPJCPF = RetirarPontuacao(cpfCnpj);
  *m.IE = InscricaoOuIsento(l.Doc(E("InscEstd")));
  if (p.regra == RegraDoDocumento::Remetente && !valido) {
    Mensagem("CNPJ inválido. Favor conferir o CNPJ: " + cpfCnpj);
    if (m.IE->empty()) *m.IE = "ISENTO";
  }
  *m.fone = l.Texto(E("Tel"));
  if (m.ISUF != nullptr) *m.ISUF = l.Trim("EdtDestInscSuframa");
}

}  // namespace

void TFrm_TrelmCTe::GerarCTe(const std::string& NumCTe) {
  const Leitor l(*this);
  cte::TConhecimentos& lista = zefoCTe1_->Conhecimentos();
  lista.Clear();
  fiscal::TCTe& c = lista.Add().CTe();
  TDM1& dm = DM();

  // Identification. The form's groups make a CT-e of model 57: under another model the writer
  // would put them under that model's root (a CT-e OS without any of the parties), which the
  // signature then fails on. Refused before anything, the running code included, is taken.
  fiscal::TIde& ide = c.ide();
  ide.modelo = l.Int("EdtModeloCTe");
  if (ide.modelo != 57)
    throw rtl::Exception("O formulário emite o CT-e de modelo 57: o modelo \"" +
                         l.Texto("EdtModeloCTe") + "\" não é aceito.\rCampo: EdtModeloCTe");
  if (l.Preenchido("EdtUFEmisCTe")) {
    ide.UFEnv = l.UF("EdtUFEmisCTe");
    ide.cUF = l.IntEstrito("EdtUFEmisCTe");
  } else {
    Mensagem("UF não preenchida.");
  }
  ide.xMunEnv = l.Texto("EdtMuncEmisCTe");
  ide.cMunEnv = l.IntEstrito("EdtCodEmisCTe");
  if (l.Marcado("ChkBxCodNum")) {
    // The operator's own numeric code; the running one is left for the next document. The key
    // holds it in eight digits, and the component takes zero or less for "no code" and draws
    // one: such a code would not be the one typed.
    ide.cCT = l.IntEstrito("EdtCodNum");
    l.NaChave("EdtCodNum", l.Texto("EdtCodNum"), ide.cCT, 1, 99999999, "Código Numérico");
  } else {
    // Read and advanced under the settings file's lock: two workstations sharing the file never
    // issue the same code.
    ide.cCT = TomarProximoNumero(kArquivoIni);
  }
  ide.CFOP = l.Int("EdtCFOP");
  ide.natOp = l.Texto("EdtNatOp");
  ValorDe(kFormaPagamento, l.Combo("CmbBxFormPgto"), ide.forPag);
  ide.serie = l.Int("EdtSerieCTe");
  {
    QLineEdit numero;
    numero.setObjectName(QStringLiteral("EdtNCT"));
    numero.setToolTip(l.Edit("EdtNCT")->toolTip());
    numero.setText(QString::fromStdString(NumCTe));
    ide.nCT = Trelm_StrToInt(&numero);
  }
  // The key holds the series in three digits and the number in nine (a number of 0, a draft's,
  // is the schema's to refuse).
  l.NaChave("EdtSerieCTe", l.Texto("EdtSerieCTe"), ide.serie, 0, 999, "Série");
  l.NaChave("EdtNCT", NumCTe, ide.nCT, 0, 999999999, "Número do CT-e");
  ide.dhEmi = rtl::GetClock().Now();
  ValorDe(kImpressao, l.Combo("CmbBxImprDACTE"), ide.tpImp);
  ValorDe(kFormaEmissao, l.Combo("CmbBxFormEmis"), ide.tpEmis);
  switch (l.ItemDoGrupo("RdGrpTipoAmb")) {
    case 0:
      ide.tpAmb = fiscal::taProducao;
      break;
    case 1:
      ide.tpAmb = fiscal::taHomologacao;
      break;
    default:
      break;
  }
  ValorDe(kFinalidade, l.Combo("CmbBxFinalEmis"), ide.tpCTe);
  ide.procEmi = fiscal::peAplicativoContribuinte;
  ide.verProc = "4.0";
  ide.refCTe = l.Chave("EdtChaveAcesCTe");
  ValorDe(kModal, l.Combo("CmbBxModal"), ide.modal);
  ValorDe(kTipoServico, l.Combo("CmbBxTpServ"), ide.tpServ);
  ide.cMunIni = l.Int("EdtCodInicPrest");
  ide.xMunIni = l.Texto("EdtMuncInicPrest");
  if (l.Preenchido("EdtUFInicPrest"))
    ide.UFIni = l.UF("EdtUFInicPrest");
  else
    Mensagem("UF início da prestação de serv. não preenchida");
  ide.cMunFim = l.Int("EdtCodTermPrest");
  ide.xMunFim = l.Texto("EdtMuncTermPrest");
  if (l.Preenchido("EdtUFTermPrest"))
    ide.UFFim = l.UF("EdtUFTermPrest");
  else
    Mensagem("UF final da prestação de serv. não preenchida.");
  switch (l.ItemDoGrupo("RdGrpRecebRetira")) {
    case 0:
      ide.retira = fiscal::rtSim;
      break;
    case 1:
      ide.retira = fiscal::rtNao;
      break;
    default:
      break;
  }
  ide.xDetRetira = l.Memo("MemoDetalhes");

  // The service taker.
  ValorDe(kTomador, l.Combo("CmbBxTomador"), ide.toma03().Toma);
  if (l.Combo("CmbBxTomador") == "Outros") {
    ide.toma4().toma = fiscal::tmOutros;
    GerarParte(l, kTomadorOutros, kTomadorOutros.modelo(c));
  }

  // Complement.
  fiscal::TCompl& compl_ = c.Compl();
  compl_.xCaracAd = l.Trim("EdtCaracAdicTransp");
  compl_.xCaracSer = l.Trim("EdtCaracAdicServ");
  compl_.xEmi = l.Trim("EdtFuncEmisCTe");
  {
    fiscal::TEntrega& e = compl_.Entrega();
    const std::string data = l.Combo("CmbBxPrevDt");
    if (!ValorDe(kPrevisaoData, data, e.TipoData))
      e.TipoData = fiscal::tdSemData;
    else
      switch (e.TipoData) {
        case fiscal::tdNaoInformado:
        case fiscal::tdSemData:
          e.semData().tpPer = e.TipoData;
          break;
        case fiscal::tdNaData:
        case fiscal::tdAteData:
        case fiscal::tdApartirData:
          e.comData().tpPer = e.TipoData;
          e.comData().dProg = l.Data("EdtPrevDtData");
          break;
        case fiscal::tdNoPeriodo:
          e.noPeriodo().tpPer = e.TipoData;
          e.noPeriodo().dIni = l.Data("EdtPrevDtInicio");
          e.noPeriodo().dFim = l.Data("EdtPrevDtFim");
          break;
      }
    const std::string hora = l.Combo("CmbBxPrevHr");
    if (!ValorDe(kPrevisaoHora, hora, e.TipoHora))
      e.TipoHora = fiscal::thSemHorario;
    else
      switch (e.TipoHora) {
        case fiscal::thNaoInformado:
        case fiscal::thSemHorario:
          e.semHora().tpHor = e.TipoHora;
          break;
        case fiscal::thNoHorario:
        case fiscal::thAteHorario:
        case fiscal::thApartirHorario:
          e.comHora().tpHor = e.TipoHora;
          e.comHora().hProg = l.Hora("EdtPrevHrHora");
          break;
        case fiscal::thNoIntervalo:
          e.noInter().tpHor = e.TipoHora;
          e.noInter().hIni = l.Hora("EdtPrevHrInicio");
          e.noInter().hFim = l.Hora("EdtPrevHrFim");
          break;
      }
    // The delivery group holds a date part and a time part: with either left empty the writer
    // leaves the group out, and the date or time typed with the other would be lost. The empty
    // part goes as "not defined".
    if (e.TipoData == fiscal::tdNaoInformado && e.TipoHora != fiscal::thNaoInformado) {
      e.TipoData = fiscal::tdSemData;
      e.semData().tpPer = fiscal::tdSemData;
    } else if (e.TipoHora == fiscal::thNaoInformado && e.TipoData != fiscal::tdNaoInformado) {
      e.TipoHora = fiscal::thSemHorario;
      e.semHora().tpHor = fiscal::thSemHorario;
    }
  }
  compl_.origCalc = l.Texto("EdtMuncOrgCalcFrt");
  compl_.destCalc = l.Texto("EdtMuncDestCalcFrt");
  compl_.xObs = l.Memo("MemoObservGerais");
  // A document loaded back into the form already ends its observations with the note: added
  // again, it would grow by one note at every generation of that document.
  if (l.Combo("CmbBxIcmsCST") == "41 - ICMS não tributado" &&
      !rtl::TrimRight(compl_.xObs).ends_with(kObsSimplesNacional))
    compl_.xObs += kObsSimplesNacional;
  for (int n = 1; n <= kParesObservacao; ++n) {
    const std::string i = std::to_string(n);
    if (l.Preenchido("EdtObservIdent" + i) && l.Preenchido("EdtObservConteudo" + i)) {
      auto& o = compl_.ObsCont().Add();
      o.xCampo = l.Texto("EdtObservIdent" + i);
      o.xTexto = l.Texto("EdtObservConteudo" + i);
    }
    if (l.Preenchido("EdtObservIdentFisc" + i) && l.Preenchido("EdtObservConteudoFisc" + i)) {
      auto& o = compl_.ObsFisco().Add();
      o.xCampo = l.Texto("EdtObservIdentFisc" + i);
      o.xTexto = l.Texto("EdtObservConteudoFisc" + i);
    }
  }

  // The issuer. Its registration is required by the layout as digits: a made-up one would
  // be accepted and sent, so a missing one ends the generation.
  fiscal::TEmit& emit = c.emit();
  CNPJValido(l.Texto("EdtCNPJ"), "CNPJ do Emitente");
  emit.CNPJ = l.Doc("EdtCNPJ");
  emit.IE = RetirarPontuacao(l.Trim("EdtInscEstd"));
  if (emit.IE.empty() || rtl::AnsiUpperCase(emit.IE) == "ISENTO") {
    widgets::GetDialogs().ShowError(
        "Inscrição Estadual do emitente não preenchida: informe-a na aba Emitente das "
        "Configurações (campo EdtInscEstd).");
    throw rtl::EAbort("");
  }
  emit.xNome = l.Texto("EdtRazSoc");
  emit.xFant = l.Texto("EdtNomeFant");
  {
    fiscal::TEnderEmit& en = emit.enderEmit();
    en.xLgr = l.Texto("EdtLogr");
    en.nro = l.Texto("EdtNum");
    en.xCpl = l.Texto("EdtCmpl");
    en.xBairro = l.Texto("EdtBairro");
    en.xMun = l.Texto("EdtMunc");
    en.fone = l.Texto("EdtTel");
    en.cMun = l.Int("EdtCod");
    en.CEP = l.Cep("EdtCEP");
    if (l.Preenchido("EdtUF"))
      en.UF = l.UF("EdtUF");
    else
      Mensagem("UF do emitente não preenchida");
  }

  // Previous transport documents: every issuer with every one of its documents, the paper
  // ones in one group and the electronic ones in another (a group holds one kind only).
  fiscal::TInfCTeNorm& norm = c.infCTeNorm();
  {
    db::TDataSet& docAnt2 = dm.TbDocAnt2();
    // An issuer typed in two rows shows its documents under both: it goes once, with them.
    std::set<std::string> emitidos;
    CadaLinhaDoMestre(dm.TbDocAnt(), [&](db::TDataSet& t) {
      if (!emitidos.insert(Col(t, "CNPJCPF")).second) return;
      auto& emi = norm.docAnt().emiDocAnt().Add();
      emi.CNPJCPF = Col(t, "CNPJCPF");
      emi.IE = InscricaoOuIsento(Col(t, "IE"));
      emi.UF = UFDoEmissor(t);
      emi.xNome = Col(t, "RazaoSocial");
      fiscal::TIdDocAntCollectionItem* papel = nullptr;
      fiscal::TIdDocAntCollectionItem* eletronico = nullptr;
      CadaLinha(docAnt2, [&](db::TDataSet& d) {
        const std::string chave = Col(d, "Chave");
        if (!chave.empty()) {
          if (eletronico == nullptr) eletronico = &emi.idDocAnt().Add();
          // The key of a previous electronic document: chave in layout 2.00, chCTe since.
          auto& ele = eletronico->idDocAntEle().Add();
          ele.chave = chave;
          ele.chCTe = chave;
          return;
        }
        if (papel == nullptr) papel = &emi.idDocAnt().Add();
        auto& pap = papel->idDocAntPap().Add();
        ValorDe(kDocumentoAnterior, Col(d, "TipoDoc"), pap.tpDoc);
        pap.serie = Col(d, "Serie");
        pap.subser = Col(d, "SubSerie");
        if (!d.FieldByName("NumrDoc").Text().empty())
          pap.nDoc = d.FieldByName("NumrDoc").AsInteger();
        if (!d.FieldByName("DtEmissao").Text().empty())
          pap.dEmi = d.FieldByName("DtEmissao").AsDateTime();
      });
    });
  }

  // The sender, with the paper invoices.
  fiscal::TInfDoc& docs = norm.infDoc();
  if (l.Combo("CmbBxRemetente").empty())
    widgets::GetDialogs().ShowError("A aba Remetente não foi preenchida");
  if (l.Combo(kRemetente.combo) == kRemetente.com) {
    GerarParte(l, kRemetente, kRemetente.modelo(c));
    CadaLinha(dm.TbInfNF(), [&](db::TDataSet& t) {
      auto& nf = docs.infNF().Add();
      nf.nRoma = Col(t, "nRoma");
      nf.nPed = Col(t, "nPed");
      nf.serie = Col(t, "Serie");
      nf.nDoc = Col(t, "nDoc");
      nf.PIN = Col(t, "PIN");
      nf.modelo = Col(t, "mod") == "04" ? fiscal::moNFProdutor : fiscal::moNF011AAvulsa;
      nf.dEmi = ColData(t, "dEmi");
      nf.dPrev = ColData(t, "dPrev");
      nf.vBC = ColDec2(t, "vBC");
      nf.vICMS = ColDec2(t, "vIcms");
      nf.vBCST = ColDec2(t, "vBCST");
      nf.vST = ColDec2(t, "vST");
      nf.vProd = ColDec2(t, "vProd");
      nf.vNF = ColDec2(t, "vNF");
      nf.nPeso = ColDec(t, "nPeso");  // kilograms to three decimals, not cents
      nf.nCFOP = t.FieldByName("nCFOP").AsInteger();
    });
  }
  CadaLinha(dm.TbInfNFe(), [&](db::TDataSet& t) {
    auto& nfe = docs.infNFe().Add();
    nfe.chave = Col(t, "Chave");
    nfe.PIN = Col(t, "PIN");
    nfe.dPrev = ColData(t, "dPrev");
  });
  CadaLinha(dm.TbInfOutros(), [&](db::TDataSet& t) {
    auto& o = docs.infOutros().Add();
    // Each kind by its code (a document filled into the form brings NFC-es, CF-e SATs and
    // pipeline documents); any other code is another document, with its description.
    bool conhecido = false;
    o.tpDoc = fiscal::CodigoParaTipoDocumento(Col(t, "tpDoc"), conhecido);
    if (!conhecido) o.tpDoc = fiscal::tdOutros;
    if (o.tpDoc == fiscal::tdOutros) o.descOutros = Col(t, "descOutros");
    o.nDoc = Col(t, "nDoc");
    o.dEmi = ColData(t, "dEmi");
    o.vDocFisc = ColDec2(t, "VDocFisc");
    o.dPrev = ColData(t, "dPrev");
  });

  // Consignee, dispatcher, receiver.
  for (const Parte* p : {&kDestinatario, &kExpedidor, &kRecebedor})
    if (l.Combo(p->combo) == p->com) GerarParte(l, *p, p->modelo(c));

  // The taker's registration indicator follows the registration the taker goes with, as the
  // writer writes it: "ISENTO" for one exempt from it, no number for a non-contributor.
  {
    const Parte* tomador = nullptr;
    switch (ide.toma03().Toma) {
      case fiscal::tmRemetente:
        tomador = &kRemetente;
        break;
      case fiscal::tmExpedidor:
        tomador = &kExpedidor;
        break;
      case fiscal::tmRecebedor:
        tomador = &kRecebedor;
        break;
      case fiscal::tmDestinatario:
        tomador = &kDestinatario;
        break;
      case fiscal::tmOutros:
        tomador = &kTomadorOutros;
        break;
    }
    const std::string ie = tomador == nullptr ? std::string() : *tomador->modelo(c).IE;
    if (rtl::Trim(ie) == "ISENTO")
      ide.indIEToma = fiscal::inIsento;
    else if (fiscal::ExtrairDigitos(ie).empty())
      ide.indIEToma = fiscal::inNaoContribuinte;
    else
      ide.indIEToma = fiscal::inContribuinte;
  }

  // Values of the service.
  c.vPrest().vTPrest = l.Dec2("EdtVlrTotalPrestServ");
  c.vPrest().vRec = l.Dec2("EdtVlrRecb");
  for (int n = 1; n <= kParesComponente; ++n) {
    const std::string i = std::to_string(n);
    if (l.Preenchido("EdtNomeComponente" + i) && l.Preenchido("EdtVlrComponente" + i)) {
      auto& comp = c.vPrest().Comp().Add();
      comp.xNome = l.Texto("EdtNomeComponente" + i);
      comp.vComp = l.Dec2("EdtVlrComponente" + i);
    }
  }

  // ICMS.
  const std::string cst = l.Combo("CmbBxIcmsCST");
  for (const SituacaoIcms& s : kSituacoesIcms) {
    if (cst != s.texto) continue;
    fiscal::TICMS& icms = c.imp().ICMS();
    DefinirCST(icms, s);
    for (int k = 0; k < s.quantos; ++k) s.valores[k].campo(icms) = l.Dec2(s.valores[k].edit);
    break;
  }

  // Cargo, insurance, dangerous goods, new vehicles.
  fiscal::TInfCarga& carga = norm.infCarga();
  carga.vCarga = l.Dec2("EdtInfCrgVlrCrg");
  carga.proPred = l.Texto("EdtInfCrgProdPred");
  carga.xOutCat = l.Texto("EdtInfCrgOutrCaracProd");
  CadaLinha(dm.TbInfCargaCTe(), [&](db::TDataSet& t) {
    auto& q = carga.infQ().Add();
    ValorDe(kUnidadeMedida, Col(t, "CodUnidMed"), q.cUnid);
    q.tpMed = Col(t, "TipoMedida");
    q.qCarga = t.FieldByName("Qtde").AsFloat();
  });
  CadaLinha(dm.TbSeguroCarga(), [&](db::TDataSet& t) {
    auto& s = norm.seg().Add();
    ValorDe(kResponsavelSeguro, Col(t, "Resp"), s.respSeg);
    s.xSeg = Col(t, "Seguradora");
    s.nApol = Col(t, "Apolice");
    s.nAver = Col(t, "Averbacao");
    s.vCarga = ColDec(t, "VlrCarga");
  });
  CadaLinha(dm.TbProdPerig(), [&](db::TDataSet& t) {
    auto& p = norm.peri().Add();
    p.nONU = Col(t, "nONU");
    p.xNomeAE = Col(t, "xNomeAE");
    p.xClaRisco = Col(t, "xClaRisco");
    p.grEmb = Col(t, "grEmb");
    p.qTotProd = Col(t, "qTotProd");
    p.qVolTipo = Col(t, "qVolTipo");
    p.pontoFulgor = Col(t, "pontoFulgor");
  });
  CadaLinha(dm.TbVeicNovos(), [&](db::TDataSet& t) {
    auto& v = norm.veicNovos().Add();
    v.chassi = Col(t, "chassi");
    v.cCor = Col(t, "cCor");
    v.xCor = Col(t, "xCor");
    v.cMod = Col(t, "cMod");
    v.vUnit = ColDec(t, "vUnit");
    v.vFrete = ColDec(t, "vFrete");
  });

  // Substitute CT-e.
  if (l.Preenchido("EdtChvAcessCteSubst")) {
    fiscal::TInfCteSub& sub = norm.infCteSub();
    sub.chCte = l.Chave("EdtChvAcessCteSubst");
    if (l.Marcado("RdBttnTomadContribICMS")) {
      if (l.Marcado("RdBttnChvAcessCTeTomad"))
        sub.tomaICMS().refCte = l.Chave("EdtChvAcessCTeTomad");
      if (l.Marcado("RdBttnChvAcessNFeTomad"))
        sub.tomaICMS().refNFe = l.Chave("EdtChvAcessNFeTomad");
      if (l.Marcado("RdBttnInfNFeCTeTomad")) {
        fiscal::TRefNF& nf = sub.tomaICMS().refNF();
        nf.CNPJCPF = l.Texto("EdtInfNFeCTeTomadCpfCnpj");
        nf.modelo = l.Combo("CmbBxInfNFeCTeTomadMod");
        if (l.Preenchido("EdtInfNFeCTeTomadSerie")) nf.serie = l.Int("EdtInfNFeCTeTomadSerie");
        if (l.Preenchido("EdtInfNFeCTeTomadSubSerie"))
          nf.subserie = l.Int("EdtInfNFeCTeTomadSubSerie");
        if (l.Preenchido("EdtInfNFeCTeTomadNum")) nf.nro = l.Int("EdtInfNFeCTeTomadNum");
        if (l.Preenchido("EdtInfNFeCTeTomadVlr")) nf.valor = l.Cur("EdtInfNFeCTeTomadVlr");
        if (l.Preenchido("EdtInfNFeCTeTomadDtEmis")) nf.dEmi = l.Data("EdtInfNFeCTeTomadDtEmis");
      }
    }
    if (l.Marcado("RdBttnTomadNaoContribICMS")) {
      // The key of the annulment CT-e: in tomaNaoICMS in layout 2.00, in infCteSub itself since.
      sub.tomaNaoICMS().refCteAnu = l.Chave("EdtChvAcessCTeAnula");
      sub.refCteAnu = sub.tomaNaoICMS().refCteAnu;
    }
  }

  // Billing.
  if (l.Preenchido("EdtNumCobrfatura")) {
    fiscal::TCobr& cobr = norm.cobr();
    cobr.fat().nFat = l.Texto("EdtNumCobrfatura");
    cobr.fat().vOrig = l.Cur("EdtVlrOrigCobrFatura");
    if (l.Preenchido("EdtVlrDescCobrFatura")) cobr.fat().vDesc = l.Cur("EdtVlrDescCobrFatura");
    if (l.Preenchido("EdtVlrLiquidCobrFatura")) cobr.fat().vLiq = l.Cur("EdtVlrLiquidCobrFatura");
    CadaLinha(dm.TbDup(), [&](db::TDataSet& t) {
      auto& d = cobr.dup().Add();
      d.nDup = Col(t, "nDup");
      if (!t.FieldByName("dVenc").Text().empty()) d.dVenc = t.FieldByName("dVenc").AsDateTime();
      if (!t.FieldByName("vDup").Text().empty()) d.vDup = ColDec(t, "vDup");
    });
  }

  // Complement and annulment references.
  if (l.Preenchido("EdtChvAcessCTeComp")) c.infCteComp().chave = l.Chave("EdtChvAcessCTeComp");
  if (l.Preenchido("EdtChvAcessCTeAnular")) {
    c.infCteAnu().chCTe = l.Chave("EdtChvAcessCTeAnular");
    if (l.Preenchido("EdtDtEmisDeclaraTomad")) c.infCteAnu().dEmi = l.Data("EdtDtEmisDeclaraTomad");
  }

  // Road modal.
  fiscal::TRodo& rodo = norm.rodo();
  rodo.RNTRC = l.Texto("EdtRNTRC");
  rodo.CIOT = l.Texto("EdtCIOT");
  rodo.dPrev = l.Data("EdtDtPrevEntrg");
  rodo.lota = l.Combo("CmbBxIndicLotacao") == "SIM" ? fiscal::ltSim : fiscal::ltNao;
  CadaLinha(dm.TbMoto(), [&](db::TDataSet& t) {
    auto& m = rodo.moto().Add();
    m.CPF = Col(t, "CPF");
    m.xNome = Col(t, "Nome");
  });
}

}  // namespace app
