// The rows of the workstation cycle's demonstration: what each filler program types into the data
// module, unit by unit, and what the test expects the tables to hold afterwards. A unit is one
// row of one table; filler `p`'s unit `n` is a pure function of the seed, `p` and `n`, so a filler
// that restarts after a kill types again exactly the units its last commit had not kept.
//
// Every unit carries its mark "P<p>-<n, five digits>" at the end of one text column of its table
// (MarcaDa), so that a filler finds how far its committed units reach by counting its marks.
// Units come in rounds of thirteen: one row of each of the eleven tables of the document, with a
// second DocAnt2 row, and one registry row typed through the registry query. A DocAnt2 row
// belongs to the DocAnt row of its round (the filler makes that row current first, as an
// operator picks the issuer in the grid); its CNPJCPF is copied from there by the data module.
//
// Numeric columns are sometimes left untouched (Valor::Nulo): the data module stores 0 there.
// A TIPODOC left untouched in DocAnt gets "CNPJ". Texts hold accents and quotes of Windows-1252.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace ciclo {

struct Valor {
  enum Tipo { Nulo, Texto, Inteiro, Decimal, Data } tipo = Nulo;
  std::string texto;    // Texto
  int64_t inteiro = 0;  // Inteiro; Decimal in cents
  int ano = 0, mes = 0, dia = 0;

  static Valor T(std::string s) {
    Valor v;
    v.tipo = Texto;
    v.texto = std::move(s);
    return v;
  }
  static Valor I(int64_t i) {
    Valor v;
    v.tipo = Inteiro;
    v.inteiro = i;
    return v;
  }
  static Valor Centavos(int64_t c) {
    Valor v;
    v.tipo = Decimal;
    v.inteiro = c;
    return v;
  }
  static Valor D(int a, int m, int d) {
    Valor v;
    v.tipo = Data;
    v.ano = a;
    v.mes = m;
    v.dia = d;
    return v;
  }
  double ComoDouble() const { return static_cast<double>(inteiro) / 100.0; }
};

struct Coluna {
  std::string nome;
  Valor valor;
};

struct Unidade {
  std::string tabela;  // "CADPFPJ" for a registry row, typed through the registry query
  std::vector<Coluna> colunas;
  std::string mestre;  // DocAnt2: the CNPJCPF of the DocAnt row it belongs to
};

inline constexpr int kUnidadesPorRodada = 13;

inline std::string Marca(int preenchedor, int n) {
  char b[24];
  std::snprintf(b, sizeof b, "P%d-%05d", preenchedor, n);
  return b;
}

// The text column of each table whose end holds a unit's mark.
inline const char* ColunaDaMarca(const std::string& tabela) {
  static const struct {
    const char* tabela;
    const char* coluna;
  } k[] = {{"InfCargaCTe", "TipoMedida"},
           {"InfNF", "nDoc"},
           {"InfNFe", "PIN"},
           {"InfOutros", "DescOutros"},
           {"DocAnt", "RazaoSocial"},
           {"DocAnt2", "Chave"},
           {"SeguroCarga", "Apolice"},
           {"ProdPerig", "xNomeAE"},
           {"VeicNovos", "xCor"},
           {"Dup", "nDup"},
           {"Moto", "Nome"},
           {"CADPFPJ", "RazaoSocial"}};
  for (const auto& e : k)
    if (tabela == e.tabela) return e.coluna;
  return nullptr;
}

// splitmix64: a small generator whose stream is a function of its start alone.
class Sorteio {
 public:
  explicit Sorteio(uint64_t s) : s_(s) {}
  uint64_t Proximo() {
    uint64_t z = (s_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  int Ate(int n) { return static_cast<int>(Proximo() % static_cast<uint64_t>(n)); }
  bool Chance(int porCento) { return Ate(100) < porCento; }
  std::string Digitos(int quantos) {
    std::string s;
    for (int i = 0; i < quantos; ++i) s += static_cast<char>('0' + Ate(10));
    return s;
  }
  template <size_t N>
  const char* Um(const char* const (&lista)[N]) {
    return lista[Ate(static_cast<int>(N))];
  }

 private:
  uint64_t s_;
};

namespace detalhe {

inline const char* const kNomes[] = {"Transportes Ávila Ltda",
                                     "Comércio São João",
                                     "Açúcar Guarani S/A",
                                     "Logística D'Ouro",
                                     "ana souza",
                                     "Zélia Cargas ME",
                                     "Irmãos Peçanha",
                                     "Frigorífico Icaraí",
                                     "bruno lima",
                                     "ÓTICA ÚNICA",
                                     "Cooperativa Itaúna",
                                     "Posto Avenida",
                                     "Madeireira Pinhão",
                                     "José d'Ávila & Filhos",
                                     "Mercantil Caçapava"};
inline const char* const kCidades[][3] = {{"São Paulo", "3550308", "35"},
                                          {"Rio de Janeiro", "3304557", "33"},
                                          {"Salvador", "2927408", "29"},
                                          {"Belém", "1501402", "15"},
                                          {"Santa Bárbara d'Oeste", "3545803", "35"},
                                          {"Goiânia", "5208707", "52"}};

inline Valor TalvezCentavos(Sorteio& r, int maximo) {
  return r.Chance(15) ? Valor() : Valor::Centavos(r.Ate(maximo));
}
inline Valor TalvezData(Sorteio& r) {
  return r.Chance(20) ? Valor() : Valor::D(2024 + r.Ate(4), 1 + r.Ate(12), 1 + r.Ate(28));
}
inline Valor TalvezTexto(Sorteio& r, std::string s) {
  return r.Chance(20) ? Valor() : Valor::T(std::move(s));
}
// The CNPJ or CPF of the DocAnt row of filler p's round.
inline std::string CnpjDocAnt(uint64_t semente, int p, int rodada) {
  Sorteio r(semente * 1000003u + static_cast<uint64_t>(p) * 7919u +
            static_cast<uint64_t>(rodada) * 104729u + 17u);
  return r.Chance(70) ? r.Digitos(14) : r.Digitos(11);
}

}  // namespace detalhe

inline Unidade GerarUnidade(uint64_t semente, int p, int n) {
  using namespace detalhe;
  Sorteio r(semente ^ (static_cast<uint64_t>(p) << 40) ^ (static_cast<uint64_t>(n) << 8));
  r.Proximo();
  const int rodada = n / kUnidadesPorRodada;
  const std::string marca = Marca(p, n);
  Unidade u;
  auto col = [&u](const char* nome, Valor v) { u.colunas.push_back({nome, std::move(v)}); };
  switch (n % kUnidadesPorRodada) {
    case 0: {
      u.tabela = "InfCargaCTe";
      static const char* const unidades[] = {"00", "01", "02", "03", "04", "05"};
      static const char* const medidas[] = {"PESO BRUTO", "PESO CUBADO", "LITRAGEM", "CAIXAS"};
      col("CodUnidMed", Valor::T(r.Um(unidades)));
      col("TipoMedida", Valor::T(std::string(r.Um(medidas)).substr(0, 8) + " " + marca));
      col("Qtde", TalvezCentavos(r, 10000000));
      break;
    }
    case 1:
      u.tabela = "InfNF";
      col("nRoma", TalvezTexto(r, r.Digitos(6)));
      col("mod", Valor::T(r.Chance(50) ? "01" : "04"));
      col("Serie", Valor::T(r.Digitos(1 + r.Ate(3))));
      col("nDoc", Valor::T(r.Digitos(6) + " " + marca));
      col("dEmi", TalvezData(r));
      col("vBC", TalvezCentavos(r, 5000000));
      col("vIcms", TalvezCentavos(r, 600000));
      col("vProd", TalvezCentavos(r, 5000000));
      col("vNF", Valor::Centavos(r.Ate(5000000)));
      col("nCFOP", r.Chance(15) ? Valor() : Valor::I(5101 + r.Ate(900)));
      col("nPeso", TalvezCentavos(r, 9000000));
      col("dPrev", TalvezData(r));
      break;
    case 2:
      u.tabela = "InfNFe";
      col("Chave", Valor::T("35" + r.Digitos(42)));
      col("PIN", Valor::T(marca));
      col("dPrev", TalvezData(r));
      break;
    case 3:
      u.tabela = "InfOutros";
      col("tpDoc", Valor::T(r.Chance(50) ? "00" : "99"));
      col("DescOutros", Valor::T(std::string("Declaração nº ") + r.Digitos(4) + " " + marca));
      col("nDoc", TalvezTexto(r, r.Digitos(8)));
      col("dEmi", TalvezData(r));
      col("VDocFisc", TalvezCentavos(r, 900000));
      break;
    case 4: {
      u.tabela = "DocAnt";
      const std::string cnpj = CnpjDocAnt(semente, p, rodada);
      col("CNPJCPF", Valor::T(cnpj));
      if (cnpj.size() == 11 || r.Chance(30))
        col("TIPODOC", Valor::T(cnpj.size() == 11 ? "CPF" : "CNPJ"));
      col("IE", TalvezTexto(r, r.Chance(20) ? "ISENTO" : r.Digitos(12)));
      col("UF", Valor::T(kCidades[r.Ate(6)][2]));
      col("RazaoSocial", Valor::T(std::string(r.Um(kNomes)) + " " + marca));
      break;
    }
    case 5:
    case 6: {
      u.tabela = "DocAnt2";
      u.mestre = CnpjDocAnt(semente, p, rodada);
      const bool eletronico = r.Chance(40);
      col("Chave", Valor::T(eletronico ? "35" + r.Digitos(33) + " " + marca : marca));
      col("TipoDoc", Valor::T(eletronico ? "99" : r.Digitos(1) + std::string("0")));
      col("Serie", TalvezTexto(r, r.Digitos(1 + r.Ate(3))));
      col("SubSerie", TalvezTexto(r, r.Digitos(2)));
      col("NumrDoc", r.Chance(15) ? Valor() : Valor::I(r.Ate(999999)));
      col("DtEmissao", TalvezData(r));
      break;
    }
    case 7:
      u.tabela = "SeguroCarga";
      col("Resp", Valor::T(std::to_string(r.Ate(6))));
      col("Seguradora", TalvezTexto(r, r.Chance(50) ? "Porto Seguro" : "Mapfre Seguros"));
      col("Apolice", Valor::T(r.Digitos(8) + " " + marca));
      col("VlrCarga", TalvezCentavos(r, 90000000));
      break;
    case 8:
      u.tabela = "ProdPerig";
      col("nONU", Valor::T(r.Digitos(4)));
      col("xNomeAE", Valor::T(std::string("Líquido inflamável, n.e. ") + marca));
      col("xClaRisco", TalvezTexto(r, "3"));
      col("grEmb", TalvezTexto(r, r.Chance(50) ? "II" : "III"));
      col("qTotProd", Valor::T(std::to_string(r.Ate(5000)) + " L"));
      col("PontoFulgor", TalvezTexto(r, std::to_string(r.Ate(90)) + "°C"));
      break;
    case 9:
      u.tabela = "VeicNovos";
      col("Chassi", Valor::T("9BW" + r.Digitos(14)));
      col("cCor", Valor::T(r.Digitos(3)));
      col("xCor", Valor::T(std::string(r.Chance(50) ? "Branco Pérola " : "Grafite ") + marca));
      col("cMod", Valor::T(r.Digitos(6)));
      col("vUnit", TalvezCentavos(r, 20000000));
      col("vFrete", TalvezCentavos(r, 500000));
      break;
    case 10:
      u.tabela = "Dup";
      col("nDup", Valor::T(r.Digitos(3) + "/" + std::to_string(1 + r.Ate(9)) + " " + marca));
      col("dVenc", TalvezData(r));
      col("vDup", TalvezCentavos(r, 900000));
      break;
    case 11:
      u.tabela = "Moto";
      col("CPF", Valor::T(r.Digitos(11)));
      col("Nome", Valor::T(std::string(r.Um(kNomes)) + " " + marca));
      break;
    default: {
      u.tabela = "CADPFPJ";
      const bool cnpj = r.Chance(60);
      const auto& cidade = kCidades[r.Ate(6)];
      col("CNPJCPF", Valor::T(cnpj ? r.Digitos(8) + "0001" + r.Digitos(2) : r.Digitos(11)));
      col("TipoDoc", Valor::T(cnpj ? "CNPJ" : "CPF"));
      col("IE", TalvezTexto(r, r.Chance(25) ? "ISENTO" : r.Digitos(12)));
      static const char* const isento[] = {"S", "N", "s", "N"};
      col("Isento", TalvezTexto(r, r.Um(isento)));
      col("RazaoSocial", Valor::T(std::string(r.Um(kNomes)) + " " + marca));
      col("NomeFantasia", TalvezTexto(r, r.Um(kNomes)));
      static const char* const ruas[] = {"Rua São Bento", "Av. Paulista", "Travessa D'Água",
                                         "Rodovia Anhangüera km 12"};
      col("Logradouro", TalvezTexto(r, r.Um(ruas)));
      col("Numero", TalvezTexto(r, std::to_string(1 + r.Ate(3000))));
      col("Cep", Valor::T(r.Digitos(8)));
      col("Pais", Valor::T("BRASIL"));
      col("cPais", Valor::T("1058"));
      col("UF", Valor::T(cidade[2]));
      col("Municipio", Valor::T(cidade[0]));
      col("cMunicipio", Valor::T(cidade[1]));
      col("Email", TalvezTexto(r, "contato" + r.Digitos(3) + "@exemplo.com.br"));
      break;
    }
  }
  return u;
}

}  // namespace ciclo
