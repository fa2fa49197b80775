// The workstation's two searches and its live registry query, as the search forms and the data
// module run them: the municipality search (read-only, Upper and LIKE on a column, ordered by
// the alternative spelling) and the registry of persons and companies (live: rows edited or
// inserted through the query land in CADPFPJ).
#include "engine/sql/Query.h"
#include "platform/dataset/Fields.h"
#include "tests/engine/sql/QueryTestSupport.h"

namespace sqltest {
namespace {

// The fixture's constructor fills two source tables with fixed rows, and each test then opens
// queries of its own on the MEMORY database against them. Expected values are lists of one column
// in result order, so a test checks the filter and the ORDER BY together. Read-only queries select
// and group the municipalities, while live ones walk, edit and append registry rows that a second
// query reads back. The last test follows one query through preparing, opening, closing and
// unpreparing. Changing a fixture row can therefore shift expected lists, counts and positions in
// several tests.
class SearchFormsTest : public ::testing::Test {
 protected:
  SearchFormsTest()
      : munc("TABELA_MUNC", {{"CODMUNCIBGE", aftString, 7},
                             {"MUNC", aftString, 60},
                             {"GRAFIA_ALTERNATIVA", aftString, 60},
                             {"GRAFIA_SEM_ACENTO", aftString, 60},
                             {"CODUF", aftString, 2}}),
        cad("CADPFPJ", {{"CNPJCPF", aftString, 20},
                        {"IE", aftString, 20},
                        {"RazaoSocial", aftString, 60},
                        {"Municipio", aftString, 60},
                        {"UF", aftString, 2}}) {
    // Accents appear only in MUNC, and the rows are not in alphabetical order, so a result that
    // ignored ORDER BY would fail. Code 35 occurs twice, which makes four groups out of five rows.
    const char* const rows[][5] = {
        {"3550308", "São Paulo", "Sao Paulo", "SAO PAULO", "35"},
        {"3304557", "Rio de Janeiro", "Rio", "RIO DE JANEIRO", "33"},
        {"2927408", "Salvador", "Salvador", "SALVADOR", "29"},
        {"3548708", "São Bernardo do Campo", "Sao Bernardo", "SAO BERNARDO DO CAMPO", "35"},
        {"4314902", "Porto Alegre", "Porto Alegre", "PORTO ALEGRE", "43"}};
    for (const auto& r : rows)
      munc.Add({TValue::Str(r[0]), TValue::Str(r[1]), TValue::Str(r[2]), TValue::Str(r[3]),
                TValue::Str(r[4])});
    const char* const people[][5] = {
        {"11222333000181", "110042490114", "Transportes Zeta Ltda", "Campinas", "35"},
        {"12345678909", "", "Ana Souza", "Santos", "35"},
        {"33000167000101", "ISENTO", "Alfa Cargas Ltda", "Salvador", "29"},
        {"98765432100", "", "bruno lima", "Recife", "26"}};
    // The first character of p[1] picks the branch: the second and fourth rows have an empty IE
    // and do not go through TValue::Str.
    for (const auto& p : people)
      cad.Add({TValue::Str(p[0]), *p[1] ? TValue::Str(p[1]) : TValue::N(), TValue::Str(p[2]),
               TValue::Str(p[3]), TValue::Str(p[4])});
  }

  // The walk ends at Eof, so a caller that wants to read or edit a row afterwards has to call
  // First again.
  static std::vector<std::string> Column(TQorQuery& q, const char* name) {
    std::vector<std::string> out;
    for (q.First(); !q.Eof(); q.Next()) out.push_back(q.FieldByName(name).AsString());
    return out;
  }

  // These stay members because a test can add rows to them while its query is open.
  TSourceTable munc, cad;
};

TEST_F(SearchFormsTest, MunicipalitySearchByAnyPartOfTheUpperCasedColumn) {
  TQorQuery q;
  q.SetDatabaseName("MEMORY");
  q.SetSQL("select * from TABELA_MUNC order by Grafia_Alternativa, Munc");
  q.Open();
  EXPECT_TRUE(q.ReadOnly());
  EXPECT_EQ(
      Column(q, "GRAFIA_ALTERNATIVA"),
      (std::vector<std::string>{"Porto Alegre", "Rio", "Salvador", "Sao Bernardo", "Sao Paulo"}));
  q.Close();
  const struct {
    const char* column;
    const char* text;
    // Codes are listed in the order of GRAFIA_ALTERNATIVA, not by number: AL matches Porto Alegre
    // and Salvador, so 4314902 comes before 2927408.
    std::vector<std::string> codes;
  } searches[] = {{"MUNC", "SAO", {}},  // the names carry their accents
                  {"MUNC", "PAULO", {"3550308"}},
                  {"GRAFIA_SEM_ACENTO", "SAO", {"3548708", "3550308"}},
                  {"MUNC", "AL", {"4314902", "2927408"}},
                  {"CODMUNCIBGE", "355", {"3550308"}},
                  {"MUNC", "XYZ", {}}};
  for (const auto& s : searches) {
    SCOPED_TRACE(s.text);
    // From the second round on, the query is still open from the round before and must be closed
    // before its text changes.
    q.Close();
    q.SetSQL(std::string("select * from TABELA_MUNC WHERE (Upper(") + s.column + ") LIKE '%" +
             s.text + "%') order by Grafia_Alternativa, Munc ");
    q.Open();
    EXPECT_EQ(Column(q, "CODMUNCIBGE"), s.codes);
  }
}

TEST_F(SearchFormsTest, RegistryQueryIsLiveAndItsEditsLandInTheTable) {
  TQorQuery q;
  q.SetDatabaseName("MEMORY");
  q.SetRequestLive(true);
  q.SQL().Add("SELECT * FROM CADPFPJ");
  q.SQL().Add("ORDER BY RazaoSocial");
  q.Open();
  EXPECT_FALSE(q.ReadOnly());
  // The locale's order of texts.
  EXPECT_EQ(Column(q, "RazaoSocial"),
            (std::vector<std::string>{"Alfa Cargas Ltda", "Ana Souza", "bruno lima",
                                      "Transportes Zeta Ltda"}));
  // Column left the query at Eof. First puts it on the lowest RazaoSocial, Alfa Cargas Ltda, and
  // that is the row the edit changes.
  q.First();
  q.Edit();
  q.FieldByName("Municipio").SetAsString("Feira de Santana");
  q.Post();
  q.Append();
  q.FieldByName("CNPJCPF").SetAsString("07526557000100");
  q.FieldByName("RazaoSocial").SetAsString("Beta Log");
  q.Post();
  q.Close();

  // A separate query reads the rows back, so the check does not depend on the result q held.
  TQorQuery check;
  check.SetDatabaseName("MEMORY");
  check.SetSQL(
      "SELECT RazaoSocial, Municipio FROM CADPFPJ WHERE CNPJCPF LIKE '%0001%' "
      "ORDER BY RazaoSocial");
  check.Open();
  EXPECT_EQ(Column(check, "RazaoSocial"),
            (std::vector<std::string>{"Alfa Cargas Ltda", "Beta Log", "Transportes Zeta Ltda"}));
  // The edited row sorts first among the three matches, so its new Municipio is read here.
  check.First();
  EXPECT_EQ(check.FieldByName("Municipio").AsString(), "Feira de Santana");
  check.Close();
  // The searches of the form, one per edit.
  const struct {
    const char* sql;
    std::vector<std::string> names;
  } searches[] = {
      {"SELECT * FROM CADPFPJ WHERE IE LIKE '%ISENTO%' ORDER BY RazaoSocial", {"Alfa Cargas Ltda"}},
      {"SELECT * FROM CADPFPJ WHERE RazaoSocial LIKE '%Ltda%' ORDER BY RazaoSocial",
       {"Alfa Cargas Ltda", "Transportes Zeta Ltda"}},
      {"SELECT * FROM CADPFPJ WHERE RazaoSocial LIKE '%ltda%' ORDER BY RazaoSocial", {}}};
  // q still has RequestLive set, so each of these results must be writable too. The last two
  // searches differ only in the case of one letter, which shows that LIKE without Upper tells
  // cases apart.
  for (const auto& s : searches) {
    SCOPED_TRACE(s.sql);
    q.SetSQL(s.sql);
    q.Open();
    EXPECT_FALSE(q.ReadOnly());
    EXPECT_EQ(Column(q, "RazaoSocial"), s.names);
    q.Close();
  }
}

TEST_F(SearchFormsTest, RefreshRunsAReadOnlyQueryAgain) {
  TQorQuery q;
  q.SetDatabaseName("MEMORY");
  q.SetSQL("SELECT CODUF, COUNT(*) AS n FROM TABELA_MUNC GROUP BY CODUF");
  q.Open();
  EXPECT_EQ(q.RecordCount(), 4);
  // The new row brings a CODUF that no other row has, so running the query again must give a fifth
  // group; a result merely kept would still count four.
  munc.Add({TValue::Str("1100015"), TValue::Str("Alta Floresta"), TValue::Str("Alta"),
            TValue::Str("ALTA FLORESTA"), TValue::Str("11")});
  q.Refresh();
  EXPECT_TRUE(q.Active());
  EXPECT_EQ(q.RecordCount(), 5);
}

TEST_F(SearchFormsTest, RowsAffectedAndPreparing) {
  TQorQuery q;
  q.SetDatabaseName("MEMORY");
  EXPECT_EQ(q.RowsAffected(), -1);
  q.SetSQL("SELECT * FROM CADPFPJ");
  q.Prepare();
  EXPECT_TRUE(q.Prepared());
  q.Open();
  EXPECT_EQ(q.RowsAffected(), -1);
  // Preparing while open is refused; closing keeps an explicit preparation.
  EXPECT_EQ(CodeOf([&] { q.Prepare(); }), 30141);
  q.Close();
  EXPECT_TRUE(q.Prepared());
  // Unpreparing an open query closes it before its result goes.
  q.Open();
  q.UnPrepare();
  EXPECT_FALSE(q.Active());
  EXPECT_FALSE(q.Prepared());
  // With this text Prepare and Open fail with different codes, and neither failure may leave the
  // query prepared.
  q.SetSQL("");
  EXPECT_EQ(CodeOf([&] { q.Prepare(); }), 30142);
  EXPECT_EQ(CodeOf([&] { q.Open(); }), 20034);
  EXPECT_FALSE(q.Prepared());
  // A query only opened unprepares when it closes.
  q.SetSQL("SELECT * FROM CADPFPJ");
  q.Open();
  EXPECT_TRUE(q.Prepared());
  q.Close();
  EXPECT_FALSE(q.Prepared());
}

}  // namespace
}  // namespace sqltest
