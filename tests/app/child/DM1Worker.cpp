// dm1_worker: the workstation's data module in a process of its own, for the tests of several
// workstations on one database file. One command per line on standard input, one answer line
// each: "ok" and the answer, or "err " and the error's message. Values are words without blanks.
//
//   abrir <arquivo>                  makes the data module on the file (the first start makes it)
//   incluir <tabela> C=v...          appends a row to one of the eleven tables and posts it
//   linhas <tabela> <coluna>         the column of every row, after a refresh ("ok a,b,...")
//   editar <tabela> <C>=<v>          puts the row whose C is v in edit mode (its record locked)
//   por <tabela> C=v...              sets fields of the row being edited
//   gravar <tabela>, cancelar <tabela>
//   pfpj C=v...                      appends a row through the registry query QuryPFPJ
//   pfpjlinhas                       RazaoSocial of every registry row, the query run again
//   municipios                       the rows of TABELA_MUNC
//   numeros <pasta> <n>              takes n document codes from the settings file of the
//                                    program folder <pasta> ("ok a,b,...")
//   sair
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/BancoDeDados.h"
#include "app/Caminhos.h"
#include "app/Configuracao.h"
#include "app/DM1.h"
#include "engine/sql/Query.h"
#include "platform/dataset/Fields.h"

namespace {

std::vector<std::string> Palavras(const std::string& linha) {
  std::istringstream in(linha);
  std::vector<std::string> w;
  for (std::string p; in >> p;) w.push_back(p);
  return w;
}

void PorCampos(db::TDataSet& ds, const std::vector<std::string>& w, size_t de) {
  for (size_t i = de; i < w.size(); ++i) {
    const size_t igual = w[i].find('=');
    if (igual == std::string::npos) throw std::runtime_error("sem '=': " + w[i]);
    ds.FieldByName(w[i].substr(0, igual)).SetText(w[i].substr(igual + 1));
  }
}

std::string Coluna(db::TDataSet& ds, const std::string& coluna) {
  std::string out;
  for (ds.First(); !ds.Eof(); ds.Next())
    out += (out.empty() ? "" : ",") + ds.FieldByName(coluna).AsString();
  return out;
}

class Trabalhador {
 public:
  std::string Executar(const std::vector<std::string>& w) {
    const std::string& c = w.at(0);
    if (c == "abrir") {
      dm_ = std::make_unique<app::TDM1>(w.at(1));
      app::DM1 = dm_.get();
      return "";
    }
    if (c == "incluir") {
      db::TDataSet& t = Tabela(w.at(1));
      t.Append();
      PorCampos(t, w, 2);
      t.Post();
      return "";
    }
    if (c == "linhas") {
      db::TDataSet& t = Tabela(w.at(1));
      t.Refresh();
      return " " + Coluna(t, w.at(2));
    }
    if (c == "editar") {
      db::TDataSet& t = Tabela(w.at(1));
      t.Refresh();
      const size_t igual = w.at(2).find('=');
      if (!t.Locate(w[2].substr(0, igual), rtl::Variant(w[2].substr(igual + 1)), 0))
        throw std::runtime_error("linha não encontrada");
      t.Edit();
      return "";
    }
    if (c == "por") {
      PorCampos(Tabela(w.at(1)), w, 2);
      return "";
    }
    if (c == "gravar") {
      Tabela(w.at(1)).Post();
      return "";
    }
    if (c == "cancelar") {
      Tabela(w.at(1)).Cancel();
      return "";
    }
    if (c == "pfpj") {
      qor::TQorQuery& q = dm_->QuryPFPJ();
      q.Append();
      PorCampos(q, w, 1);
      q.Post();
      return "";
    }
    if (c == "pfpjlinhas") {
      qor::TQorQuery& q = dm_->QuryPFPJ();
      q.Close();
      q.Open();
      return " " + Coluna(q, "RazaoSocial");
    }
    if (c == "municipios") {
      qor::TQorQuery q;
      q.SetSessionName(app::kNomeSessao);
      q.SetDatabaseName(app::kNomeBanco);
      q.SetSQL("SELECT COUNT(*) AS N FROM TABELA_MUNC");
      q.Open();
      return " " + q.FieldByName("N").AsString();
    }
    if (c == "numeros") {
      app::DefinirPastaDoPrograma(w.at(1));
      std::string out;
      for (int i = std::stoi(w.at(2)); i > 0; --i)
        out += (out.empty() ? "" : ",") + std::to_string(app::TomarProximoNumero(app::kArquivoIni));
      return " " + out;
    }
    throw std::runtime_error("comando desconhecido: " + c);
  }

  void Fechar() {
    app::DM1 = nullptr;
    dm_.reset();
  }

 private:
  db::TDataSet& Tabela(const std::string& nome) {
    if (!dm_) throw std::runtime_error("nenhum banco aberto");
    db::TDataSet* t = dm_->TabelaPorNome(nome);
    if (t == nullptr) throw std::runtime_error("tabela desconhecida: " + nome);
    return *t;
  }

  std::unique_ptr<app::TDM1> dm_;
};

}  // namespace

int main() {
  std::ios::sync_with_stdio(false);
  Trabalhador t;
  for (std::string linha; std::getline(std::cin, linha);) {
    const std::vector<std::string> w = Palavras(linha);
    if (w.empty()) continue;
    if (w[0] == "sair") break;
    std::string resposta;
    try {
      resposta = "ok" + t.Executar(w);
    } catch (const std::exception& e) {
      resposta = std::string("err ") + e.what();
    }
    std::cout << resposta << std::endl;
  }
  t.Fechar();
  return 0;
}
