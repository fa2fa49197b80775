// Drawing helpers shared by the printed documents' layouts: captioned boxes, texts, memos and
// rules placed in a band or panel, in pixels at 96 per inch, and the small text routines the
// layouts share.
#pragma once

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "fiscal/Validator.h"
#include "platform/report/Controls.h"
#include "platform/report/Render.h"
#include "platform/rtl/NumberFormat.h"
#include "platform/rtl/Text.h"

namespace reports::desenho {

using report::TAlignment;
using report::TControlContainer;
using report::TDraw;
using report::TLabel;
using report::TMemo;

inline constexpr const char* kTimes = "Times New Roman";
inline constexpr const char* kArial = "Arial";

// Layout helpers: every position is relative to the band or panel, in pixels.
inline TLabel& Texto(TControlContainer& c, double l, double t, double w, double h,
                     std::string texto, double tamanho, const char* fonte = kArial,
                     bool negrito = false, TAlignment alinhamento = TAlignment::taLeftJustify) {
  TLabel& lb = c.Add<TLabel>(l, t, w, h);
  lb.Caption = std::move(texto);
  lb.Font.Name = fonte;
  lb.Font.Size = tamanho;
  lb.Font.Bold = negrito;
  lb.Alignment = alinhamento;
  // Nothing a document carries may run over the next box.
  lb.FitToBox = true;
  return lb;
}

inline TLabel& Legenda(TControlContainer& c, double l, double t, double w, std::string texto,
                       TAlignment alinhamento = TAlignment::taLeftJustify) {
  return Texto(c, l, t, w, 9, std::move(texto), 7, kTimes, false, alinhamento);
}

inline TLabel& Valor(TControlContainer& c, double l, double t, double w, double h = 12,
                     double tamanho = 9, bool negrito = false,
                     TAlignment alinhamento = TAlignment::taLeftJustify) {
  return Texto(c, l, t, w, h, "", tamanho, kArial, negrito, alinhamento);
}

inline TMemo& Memo(TControlContainer& c, double l, double t, double w, double h, double tamanho = 8,
                   const char* fonte = kArial, bool cresce = true) {
  TMemo& m = c.Add<TMemo>(l, t, w, h);
  m.Font.Name = fonte;
  m.Font.Size = tamanho;
  m.Grows = cresce;
  m.FitToBox = true;
  return m;
}

inline TDraw& Moldura(TControlContainer& c, double l, double t, double w, double h) {
  TDraw& d = c.Add<TDraw>(l, t, w, h);
  d.Kind = report::TDrawKind::dkRectangle;
  d.Filled = false;
  return d;
}

inline TDraw& LinhaV(TControlContainer& c, double x, double t, double h) {
  TDraw& d = c.Add<TDraw>(x - 0.5, t, 1, h);
  d.Kind = report::TDrawKind::dkVerticalLine;
  return d;
}

inline TDraw& LinhaH(TControlContainer& c, double l, double y, double w) {
  TDraw& d = c.Add<TDraw>(l, y - 0.5, w, 1);
  d.Kind = report::TDrawKind::dkHorizontalLine;
  return d;
}

// "DATA E HORA DA IMPRESSÃO:" and the time of printing, from the process clock.
inline report::TSystemInfo& ImpressaoEm(TControlContainer& c, double l, double t, double w,
                                        double h, double tamanho) {
  auto& info = c.Add<report::TSystemInfo>(l, t, w, h);
  info.Info = report::TInfoType::itNow;
  info.Prefix = "DATA E HORA DA IMPRESSÃO: ";
  info.Font.Name = kTimes;
  info.Font.Size = tamanho;
  return info;
}

// A framed box with its caption; returns the value label under the caption.
inline TLabel& Campo(TControlContainer& c, double l, double t, double w, double h,
                     std::string titulo, double tamanho = 9, bool negrito = false) {
  Moldura(c, l, t, w, h);
  Legenda(c, l + 2, t + 1, w - 4, std::move(titulo));
  return Valor(c, l + 2, t + 10, w - 4, std::max(1.0, h - 11), tamanho, negrito);
}

// The height of one line of text in a font.
inline double AlturaLinha(const report::TFont& fonte) {
  report::TTextItem medida;
  medida.Font = fonte;
  medida.Text = "Ág";
  return report::MeasureText(medida).Height;
}

// The height a memo's lines take wrapped at its width.
inline double AlturaTexto(const TMemo& memo) {
  report::TTextItem medida;
  medida.Font = memo.Font;
  medida.WordWrap = true;
  medida.Box.width = memo.Width;
  for (size_t i = 0; i < memo.Lines.size(); ++i) medida.Text += (i ? "\n" : "") + memo.Lines[i];
  return report::MeasureText(medida).Height;
}

// How many lines a text takes wrapped at a memo's width in its font; an empty text one.
inline int LinhasQuebradas(const TMemo& memo, const std::string& texto) {
  if (texto.empty()) return 1;
  report::TTextItem medida;
  medida.Font = memo.Font;
  medida.WordWrap = true;
  medida.Box.width = memo.Width;
  medida.Text = texto;
  const double linha = AlturaLinha(memo.Font);
  if (!(linha > 0)) return 1;
  return std::max(1, static_cast<int>(std::lround(report::MeasureText(medida).Height / linha)));
}

// A table drawn as one memo per column in one font, each memo's Lines one row: every row takes, in
// each column, as many lines as its longest cell wraps to, so that the cells of a row stay side by
// side. When the rows do not fit memos that do not grow, every column is set smaller by the same
// steps (never below the memos' smallest size), so that no column shrinks or wraps on its own.
inline void AlinharColunas(std::initializer_list<TMemo*> colunas) {
  std::vector<std::vector<std::string>> celulas;
  size_t linhas = 0;
  double tamanho = 0, minimo = 0;
  for (const TMemo* coluna : colunas) {
    celulas.push_back(coluna->Lines);
    linhas = std::max(linhas, coluna->Lines.size());
    tamanho = std::max(tamanho, coluna->Font.Size);
    minimo = std::max(minimo, coluna->MinFontSize);
  }
  // Lays the rows out at a size; true when every column holds them.
  auto montar = [&](double t) {
    for (TMemo* coluna : colunas) {
      coluna->Font.Size = t;
      coluna->Lines.clear();
    }
    for (size_t r = 0; r < linhas; ++r) {
      std::vector<int> usadas;
      int maior = 1;
      size_t k = 0;
      for (const TMemo* coluna : colunas) {
        const std::string& celula = r < celulas[k].size() ? celulas[k][r] : std::string();
        usadas.push_back(LinhasQuebradas(*coluna, celula));
        maior = std::max(maior, usadas.back());
        ++k;
      }
      k = 0;
      for (TMemo* coluna : colunas) {
        coluna->Lines.push_back(r < celulas[k].size() ? celulas[k][r] : std::string());
        for (int extra = usadas[k]; extra < maior; ++extra) coluna->Lines.emplace_back();
        ++k;
      }
    }
    bool cabe = true;
    for (const TMemo* coluna : colunas)
      if (!coluna->Grows && AlturaTexto(*coluna) > coluna->Height + 0.01) cabe = false;
    return cabe;
  };
  for (double t = tamanho; !montar(t) && t - 0.5 >= minimo - 0.01;) t -= 0.5;
}

// A band's controls as designed, so that a box can grow for its content and what lies under it
// moves down by as much.
class TGeometriaBanda {
 public:
  void Gravar(const TControlContainer& banda) {
    itens_.clear();
    for (const auto& controle : banda.Controls())
      itens_.push_back({controle.get(), controle->Top, controle->Height});
  }
  // Back to the design, then what reaches down to `fundo` grows by `extra` px and what starts at
  // or under it moves down as much.
  void Crescer(double fundo, double extra) const {
    for (const auto& g : itens_) {
      g.controle->Top = g.topo;
      g.controle->Height = g.altura;
      if (g.topo >= fundo)
        g.controle->Top = g.topo + extra;
      else if (g.topo + g.altura >= fundo - 1)
        g.controle->Height = g.altura + extra;
    }
  }

 private:
  struct TItem {
    report::TControl* controle;
    double topo, altura;
  };
  std::vector<TItem> itens_;
};

// What `linhas` lines of a memo need beyond its designed height, in whole px.
inline double AlturaExtra(const TMemo& memo, int linhas, double alturaDesenho) {
  return std::max(0.0, std::ceil(AlturaLinha(memo.Font) * linhas - alturaDesenho));
}

// The parts that are present (not blank), with the separator between each two.
inline std::string Juntar(std::initializer_list<std::string_view> partes, std::string_view sep) {
  std::string texto;
  for (std::string_view parte : partes) {
    const std::string limpa = rtl::Trim(parte);
    if (limpa.empty()) continue;
    if (!texto.empty()) texto += sep;
    texto += limpa;
  }
  return texto;
}

// An address's street and number ("RUA X, 10"), complement and district ("SALA 2 - CENTRO"),
// all of it on one line, and its town with the state.
// A number "0" is the usual way of saying the address has none.
template <class E>
std::string Logradouro(const E& e) {
  return Juntar({e.xLgr, e.nro == "0" ? std::string_view() : std::string_view(e.nro)}, ", ");
}
template <class E>
std::string ComplementoBairro(const E& e) {
  return Juntar({e.xCpl, e.xBairro}, " - ");
}
template <class E>
std::string EnderecoUmaLinha(const E& e) {
  return Juntar({Logradouro(e), e.xCpl, e.xBairro}, " - ");
}
template <class E>
std::string MunicipioUF(const E& e) {
  return Juntar({e.xMun, e.UF}, " - ");
}

// A postal code as printed; none (zero) prints nothing.
inline std::string Cep(long long cep) {
  return cep > 0 ? fiscal::MascararCEPNumero(cep) : std::string();
}

// Characters (code points) from a 1-based position; shorter texts give what is there.
inline std::string Trecho(std::string_view texto, size_t posicao, size_t quantidade) {
  return rtl::Utf8Substr(texto, posicao - 1, quantidade);
}

// A route end: "town - UF - code". None (a CT-e OS may leave its route out) prints nothing,
// not a town code 0.
inline std::string Trajeto(const std::string& xMun, const std::string& uf, int cMun) {
  if (cMun == 0 && rtl::Trim(xMun).empty() && rtl::Trim(uf).empty()) return {};
  return xMun + " - " + uf + " - " + rtl::FormatFloat("000", cMun);
}

inline std::string Numero9(int numero) {
  return rtl::FormatFloat("000,000,000", numero);
}

// "<BR>" in any letter case becomes a line break.
inline std::string TrocarBR(std::string_view texto) {
  return rtl::StringReplace(texto, "<BR>", "\n", true, true);
}

inline std::vector<std::string> Linhas(std::string_view texto) {
  std::vector<std::string> linhas;
  size_t inicio = 0;
  while (true) {
    const size_t fim = texto.find('\n', inicio);
    linhas.emplace_back(texto.substr(inicio, fim == std::string_view::npos ? fim : fim - inicio));
    if (fim == std::string_view::npos) break;
    inicio = fim + 1;
  }
  return linhas;
}

// Every ';' of the lines becomes a line break.
inline std::vector<std::string> QuebrarPontoEVirgula(const std::vector<std::string>& linhas) {
  std::string tudo;
  for (size_t i = 0; i < linhas.size(); ++i) {
    if (i) tudo += '\n';
    tudo += linhas[i];
  }
  std::replace(tudo.begin(), tudo.end(), ';', '\n');
  return Linhas(tudo);
}

inline bool Confirmado(int status) {
  return status == 100 || status == 101 || status == 110;
}

}  // namespace reports::desenho
