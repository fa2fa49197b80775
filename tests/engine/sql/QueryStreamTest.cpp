// The query as a form keeps it: its SQL, parameters and statement bytes written by the filer and
// read back into a fresh query, left out when they equal the ancestor's, read from streams
// written by hand in another order, and refused cleanly when cut or damaged.
#include <cstring>
#include <functional>
#include <map>

#include "engine/dataset/Table.h"
#include "engine/sql/Query.h"
#include "platform/dataset/Fields.h"
#include "platform/dataset/Filer.h"
#include "tests/engine/sql/QueryTestSupport.h"

namespace sqltest {
namespace {

std::string Write(db::TComponent& c, const db::TComponent* ancestor = nullptr) {
  rtl::TMemoryStream out;
  db::TWriter(out, ancestor).WriteComponent(c);
  return out.Bytes();
}

void Read(const std::string& bytes, db::TComponent& into) {
  rtl::TMemoryStream in(bytes);
  db::TReader(in).ReadComponent(into);
}

bool Holds(const std::string& bytes, std::string_view name) {
  std::string entry(1, static_cast<char>(name.size()));
  entry += name;
  return bytes.find(entry) != std::string::npos;
}

std::string ParamText(const db::TParams& params) {
  std::string out;
  for (int i = 0; i < params.Count(); ++i) {
    const db::TParam& p = params[i];
    out += p.Name + ":" + std::to_string(p.DataType) + ":" +
           std::to_string(static_cast<int>(p.Value().Type())) + (p.Bound ? "b" : "u") + " ";
  }
  return out;
}

// A query with a parameter of every kind a form may hold.
void Fill(TQorQuery& q) {
  q.SetRequestLive(true);
  q.SQL().Add("SELECT * FROM CADPFPJ WHERE Codigo = :i AND Peso = :f AND Frete = :c");
  q.SQL().Add("AND Emissao = :d AND RazaoSocial = :s AND Obs = :n AND Foto = :b");
  q.SQL().Add(
      "AND Grande = :big AND Ativo = :ok AND Wide = :w AND Word = :word AND Real = :single");
  q.SQL().Add("AND Livre = :unbound AND Marca = \":\"");
  q.ParamByName("i").SetAsInteger(-1234567);
  q.ParamByName("f").SetAsFloat(-0.1);
  q.ParamByName("c").SetAsCurrency(rtl::Currency::FromRaw(-9223372036854775807LL));
  q.ParamByName("d").SetAsDateTime(45678.5123456789);
  q.ParamByName("s").SetAsString("Ação São João Í º 🚚 \"x\"");
  db::TParam& n = q.ParamByName("n");
  n.DataType = db::ftInteger;
  n.SetValue(rtl::Variant::Null());
  db::TParam& b = q.ParamByName("b");
  b.DataType = db::ftBlob;
  b.SetValue(rtl::Variant(std::string("\0\xff\x80\xc3 blob\0", 11)));
  q.ParamByName("big").SetAsLargeInt(-(int64_t(1) << 53));
  q.ParamByName("ok").SetAsBoolean(true);
  q.ParamByName("w").SetValue(rtl::Variant::FromWideString(u"Wide \u00e7 \xd83d\xde9a"));
  q.ParamByName("word").SetValue(rtl::Variant::FromWord(65535));
  q.ParamByName("single").SetValue(rtl::Variant::FromSingle(1.25f));
  q.ParamByName("unbound").ParamType = db::TParamType::ptInputOutput;
}

TEST(QueryStream, ParamsSqlAndFlagsComeBackIntoAFreshQuery) {
  TQorQuery q;
  Fill(q);
  q.SetSQLBinary(std::string("\x01\0bytes", 7));
  const std::string bytes = Write(q);

  TQorQuery r;
  Read(bytes, r);
  EXPECT_FALSE(r.HasState(db::csReading));
  EXPECT_FALSE(r.HasState(db::csLoading));
  EXPECT_EQ(r.SQL().Items(), q.SQL().Items());
  EXPECT_EQ(r.Text(), q.Text());
  EXPECT_NE(r.Text().find("= \":\""), std::string::npos);
  EXPECT_TRUE(r.RequestLive());
  EXPECT_TRUE(r.ParamCheck);
  ASSERT_TRUE(r.SQLBinary().has_value());
  EXPECT_EQ(*r.SQLBinary(), *q.SQLBinary());
  EXPECT_TRUE(r.Params().IsEqual(q.Params())) << ParamText(r.Params()) << "\n"
                                              << ParamText(q.Params());
  EXPECT_EQ(ParamText(r.Params()), ParamText(q.Params()));
  EXPECT_EQ(r.ParamByName("c").AsCurrency().Raw(), -9223372036854775807LL);
  EXPECT_EQ(r.ParamByName("s").AsString(), "Ação São João Í º 🚚 \"x\"");
  EXPECT_FALSE(r.ParamByName("unbound").Bound);
  EXPECT_EQ(r.ParamByName("unbound").ParamType, db::TParamType::ptInputOutput);
  // What was read is written again byte for byte.
  EXPECT_EQ(Write(r), bytes);
}

TEST(QueryStream, ParamsReadFromAStreamBindWhenTheQueryRuns) {
  TSourceTable cad("CADPFPJ", {{"Codigo", aftInteger, 0}, {"RazaoSocial", aftString, 60}});
  cad.Add({TValue::Of(1), TValue::Str("Ação Transportes")});
  cad.Add({TValue::Of(2), TValue::Str("Beta Log")});
  TQorQuery q;
  q.SetSQL("SELECT Codigo FROM CADPFPJ WHERE RazaoSocial = :nome");
  q.ParamByName("nome").SetAsString("Ação Transportes");
  TQorQuery r;
  Read(Write(q), r);
  r.SetDatabaseName("MEMORY");
  r.Open();
  ASSERT_EQ(r.RecordCount(), 1);
  EXPECT_EQ(r.FieldByName("Codigo").AsInteger(), 1);
}

// A BLOB parameter's bytes, none of them text, land in the column as they are; a time parameter
// keeps its time.
TEST(QueryStream, BlobAndTimeParamsReadFromAStreamAreStoredAsGiven) {
  TSourceTable t("FOTOS", {{"id", aftInteger}, {"b", aftBlob}, {"h", aftTime}});
  const std::string bytes("\0\xff\x80\xc3(\x01\xe9 fim", 11);
  TQorQuery q;
  q.SetSQL("INSERT INTO FOTOS VALUES (1, :b, :h)");
  db::TParam& b = q.ParamByName("b");
  b.DataType = db::ftBlob;
  b.SetValue(rtl::Variant(bytes));
  q.ParamByName("h").SetAsTime(45678.75);  // 18:00
  TQorQuery r;
  Read(Write(q), r);
  r.SetDatabaseName("MEMORY");
  r.ExecSQL();
  EXPECT_EQ(r.RowsAffected(), 1);

  TQorTable table;
  table.SetDatabaseName("MEMORY");
  table.SetTableName("FOTOS");
  table.Open();
  db::TField& field = table.FieldByName("b");
  ASSERT_FALSE(field.IsNull());
  EXPECT_EQ(table.CreateBlobStream(&field, db::TBlobStreamMode::bmRead)->ReadAll(), bytes);
  EXPECT_DOUBLE_EQ(table.FieldByName("h").AsDateTime(), 0.75);
}

TEST(QueryStream, ParamDataAndSqlOnlyWhereTheyDifferFromTheAncestor) {
  TQorQuery ancestor;
  ancestor.SetSQL("SELECT * FROM T WHERE A = :a AND B = :b");
  ancestor.ParamByName("a").SetAsInteger(1);

  TQorQuery same;
  same.SetSQL(ancestor.SQL().Text());
  same.ParamByName("a").SetAsInteger(1);
  std::string bytes = Write(same, &ancestor);
  EXPECT_FALSE(Holds(bytes, "ParamData"));
  EXPECT_FALSE(Holds(bytes, "SQL"));
  EXPECT_TRUE(Holds(Write(same), "ParamData"));

  TQorQuery changed;
  changed.SetSQL(ancestor.SQL().Text());
  changed.ParamByName("a").SetAsInteger(2);
  changed.SetRequestLive(true);
  bytes = Write(changed, &ancestor);
  EXPECT_TRUE(Holds(bytes, "ParamData"));
  EXPECT_TRUE(Holds(bytes, "RequestLive"));
  EXPECT_FALSE(Holds(bytes, "SQL"));
  // As an inherited form loads: the ancestor's stream first, then its own.
  TQorQuery loaded;
  Read(Write(ancestor), loaded);
  Read(bytes, loaded);
  EXPECT_TRUE(loaded.Params().IsEqual(changed.Params()));
  EXPECT_EQ(loaded.SQL().Items(), changed.SQL().Items());
  EXPECT_TRUE(loaded.RequestLive());

  // No ancestor: parameters are written when there are any; defaults are left out.
  TQorQuery plain;
  plain.SetSQL("SELECT * FROM T");
  bytes = Write(plain);
  EXPECT_FALSE(Holds(bytes, "ParamData"));
  EXPECT_FALSE(Holds(bytes, "ParamCheck"));
  EXPECT_FALSE(Holds(bytes, "RequestLive"));
  EXPECT_FALSE(Holds(bytes, "Data"));
  plain.ParamCheck = false;
  EXPECT_TRUE(Holds(Write(plain), "ParamCheck"));
}

TEST(QueryStream, DataIsWrittenWhenPresentAndDroppedWhenTheSqlChanges) {
  TQorQuery q;
  q.SetSQL("SELECT * FROM T");
  q.SetSQLBinary(std::string("stmt\0", 5));
  std::string bytes = Write(q);
  EXPECT_TRUE(Holds(bytes, "Data"));
  TQorQuery r;
  Read(bytes, r);
  ASSERT_TRUE(r.SQLBinary().has_value());
  EXPECT_EQ(*r.SQLBinary(), std::string("stmt\0", 5));
  // The same lines keep the bytes (given with or without the last line's break); other lines
  // drop them.
  r.SetSQL("SELECT * FROM T");
  EXPECT_TRUE(r.SQLBinary().has_value());
  r.SetSQL("SELECT * FROM T\r\n");
  EXPECT_TRUE(r.SQLBinary().has_value());
  r.SQL().Add("WHERE A = 1");
  EXPECT_FALSE(r.SQLBinary().has_value());
  EXPECT_FALSE(Holds(Write(r), "Data"));
  // An empty run of bytes is still present.
  q.SetSQLBinary(std::string());
  Read(Write(q), r);
  EXPECT_TRUE(r.SQLBinary().has_value());
}

// A stream built byte by byte, as another writer might lay it out.
struct Hand {
  std::string b = "QPF1";
  Hand& Name(std::string_view n) {
    b += static_cast<char>(n.size());
    b += n;
    return *this;
  }
  Hand& Tag(db::TValueType t) {
    b += static_cast<char>(t);
    return *this;
  }
  Hand& U32(uint32_t v) {
    b.append(reinterpret_cast<const char*>(&v), 4);
    return *this;
  }
  Hand& Str(std::string_view s) {
    Tag(db::TValueType::vaString).U32(static_cast<uint32_t>(s.size()));
    b += s;
    return *this;
  }
  Hand& Int8(int8_t v) {
    Tag(db::TValueType::vaInt8);
    b += static_cast<char>(v);
    return *this;
  }
  Hand& End() {
    b += '\0';
    return *this;
  }
};

TEST(QueryStream, AHandMadeStreamInAnotherOrder) {
  using V = db::TValueType;
  Hand h;
  // Parameters before the text, an item's properties in reverse and the names in another case:
  // the text read after them makes no parameters and leaves them and the bytes alone.
  h.Name("paramdata").Tag(V::vaCollection);
  h.Tag(V::vaList).Name("Value").Int8(-5).Name("ParamType").Int8(1).Name("DataType");
  h.Int8(db::ftSmallint).Name("Name").Str("cod").End();
  h.Tag(V::vaList).Name("Name").Str("nome").End();
  h.Tag(V::vaEndOfList);
  h.Name("Data").Tag(V::vaBinary).U32(3);
  h.b += "abc";
  h.Name("SQL").Tag(V::vaList).Str("SELECT \":\" FROM T").Str("WHERE C = :cod AND N = :nome");
  h.Tag(V::vaEndOfList);
  h.Name("RequestLive").Tag(V::vaTrue).End();

  TQorQuery q;
  Read(h.b, q);
  EXPECT_EQ(q.SQL().Count(), 2);
  EXPECT_EQ(q.Text(), "SELECT \":\" FROM T\r\nWHERE C = ? AND N = ?\r\n");
  ASSERT_EQ(q.ParamCount(), 2);
  const db::TParam& cod = q.Params()[0];
  EXPECT_EQ(cod.Name, "cod");
  EXPECT_EQ(cod.DataType, db::ftSmallint);
  EXPECT_EQ(cod.ParamType, db::TParamType::ptInput);
  EXPECT_EQ(cod.AsInteger(), -5);
  EXPECT_TRUE(cod.Bound);
  EXPECT_EQ(q.Params()[1].Name, "nome");
  EXPECT_FALSE(q.Params()[1].Bound);
  EXPECT_EQ(q.SQLBinary().value_or(""), "abc");
  EXPECT_TRUE(q.RequestLive());

  // Read from a stream, the text makes no parameters of its own markers.
  Hand only;
  only.Name("SQL").Tag(V::vaList).Str("SELECT * FROM T WHERE A = :a").Tag(V::vaEndOfList).End();
  TQorQuery bare;
  Read(only.b, bare);
  EXPECT_EQ(bare.ParamCount(), 0);
  EXPECT_EQ(bare.Text(), "SELECT * FROM T WHERE A = ?\r\n");
}

TEST(QueryStream, RefusalsNameTheFaultAndLeaveNoReadingState) {
  using V = db::TValueType;
  struct Case {
    const char* what;
    std::string bytes;
    const char* message;
  };
  std::vector<Case> cases;
  auto add = [&](const char* what, Hand h, const char* message) {
    cases.push_back({what, h.b, message});
  };
  add("unknown property", Hand().Name("Foo").Tag(V::vaTrue).End(), "Q.Foo: property Foo does");
  add("unknown item property",
      Hand().Name("ParamData").Tag(V::vaCollection).Tag(V::vaList).Name("Size").Int8(1).End(),
      "parameter has no property Size");
  add("wrong kind", Hand().Name("RequestLive").Int8(1).End(), "a Boolean value was expected");
  add("unknown tag", Hand().Name("RequestLive").Tag(V(200)).End(), "unknown value tag 200");
  add("huge text", Hand().Name("SQL").Tag(V::vaList).Tag(V::vaString).U32(0xFFFFFFFF),
      "ends within a value");
  Hand wide;
  wide.Name("ParamData").Tag(V::vaCollection).Tag(V::vaList).Name("Value");
  wide.Tag(V::vaWString).U32(0x7FFFFFFF);
  add("huge wide text", wide, "ends within a value");
  add("not UTF-8", Hand().Name("SQL").Tag(V::vaList).Str("caf\xe9").Tag(V::vaEndOfList).End(),
      "not UTF-8");
  add("data type out of range",
      Hand().Name("ParamData").Tag(V::vaCollection).Tag(V::vaList).Name("DataType").Int8(120),
      "data type is out of range");
  Hand many;
  many.Name("ParamData").Tag(V::vaCollection);
  for (int i = 0; i < 65536; ++i) many.Tag(V::vaList).End();
  add("too many parameters", many, "more than 65535 items");
  add("long name", Hand().Name(std::string(64, 'A')), "longer than 63");
  add("bad name", Hand().Name("a b"), "characters no name has");
  add("no signature", Hand{"QPF2"}, "holds no component");
  add("no end", Hand().Name("RequestLive").Tag(V::vaTrue), "ends within a value");

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TQorQuery q;
    q.SetName("Q");
    q.SetSQL("SELECT * FROM T WHERE A = :a");
    try {
      Read(c.bytes, q);
      ADD_FAILURE() << "read";
    } catch (const rtl::EReadError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
    EXPECT_FALSE(q.HasState(db::csReading));
    EXPECT_FALSE(q.HasState(db::csLoading));
    // A text refused part-way leaves the one it had.
    EXPECT_EQ(q.SQL().Text(), "SELECT * FROM T WHERE A = :a\r\n");
    EXPECT_EQ(q.ParamCount(), 1);
  }
}

TEST(QueryStream, EveryCutAndManyFlipsGiveAReadErrorOrAQueryThatWritesAsRead) {
  TQorQuery q;
  Fill(q);
  q.SetSQLBinary("bin");
  const std::string bytes = Write(q);
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    TQorQuery r;
    EXPECT_THROW(Read(bytes.substr(0, cut), r), rtl::EReadError) << cut;
    EXPECT_FALSE(r.HasState(db::csReading));
  }
  int refused = 0;
  for (size_t at = 0; at < bytes.size(); ++at) {
    for (unsigned char flip : {0x01, 0x10, 0x80, 0xFF}) {
      std::string damaged = bytes;
      damaged[at] = static_cast<char>(damaged[at] ^ flip);
      TQorQuery r;
      try {
        Read(damaged, r);
      } catch (const rtl::EReadError&) {
        ++refused;
        continue;
      }
      // Whatever was taken is a query of its own: written and read again, it stays the same.
      const std::string again = Write(r);
      TQorQuery s;
      Read(again, s);
      ASSERT_EQ(Write(s), again) << at;
    }
  }
  EXPECT_GT(refused, 0);
}

// What a provider asks of the query.
TEST(QueryProvider, ExecutesTakesParamsAndTextAndTellsTableAndOrder) {
  TSourceTable cad("CADPFPJ", {{"Codigo", aftInteger, 0}, {"RazaoSocial", aftString, 60}});
  cad.Add({TValue::Of(1), TValue::Str("Ação Transportes")});
  cad.Add({TValue::Of(2), TValue::Str("Beta Log")});
  TQorQuery q;
  q.SetDatabaseName("MEMORY");
  q.PSSetCommandText("UPDATE CADPFPJ SET RazaoSocial = :nome WHERE Codigo = :cod");
  db::TParams given;
  given.CreateParam(db::ftString, "nome", db::TParamType::ptInput).SetAsString("Gama");
  given.CreateParam(db::ftInteger, "cod", db::TParamType::ptInput).SetAsInteger(2);
  q.PSSetParams(given);
  EXPECT_TRUE(q.PSGetParams() == &q.Params());
  EXPECT_TRUE(q.Params().IsEqual(given));
  q.PSExecute();
  EXPECT_EQ(q.RowsAffected(), 1);
  EXPECT_EQ(q.PSGetTableName(), "");

  // An empty text and empty parameters change nothing but close the query.
  q.PSSetCommandText("SELECT RazaoSocial, Codigo FROM CADPFPJ c ORDER BY 2 DESC");
  q.Open();
  q.PSSetCommandText("");
  q.Open();
  q.PSSetParams(db::TParams());
  EXPECT_FALSE(q.Active());
  EXPECT_EQ(q.SQL().Count(), 1);
  EXPECT_EQ(q.PSGetTableName(), "CADPFPJ");
  q.Open();
  EXPECT_EQ(q.FieldByName("RazaoSocial").AsString(), "Gama");
  std::unique_ptr<db::TIndexDef> order = q.PSGetDefaultOrder();
  ASSERT_NE(order, nullptr);
  EXPECT_EQ(order->Fields, "Codigo");
  EXPECT_EQ(order->DescFields, "Codigo");
}

// A form holding a master query, its data source and a detail query, made the way a form
// loader makes them before it reads their properties.
struct Form {
  db::TComponent owner;
  TQorQuery* master = db::TComponent::Create<TQorQuery>(owner);
  db::TDataSource* source = db::TComponent::Create<db::TDataSource>(owner);
  TQorQuery* detail = db::TComponent::Create<TQorQuery>(owner);
  Form() {
    master->SetName("Master");
    source->SetName("MasterSource");
    detail->SetName("Detail");
    source->SetDataSet(master);
  }
};

// Every property a form keeps of a query, its dataset base included, set away from its default:
// each is written, read back into a fresh query of a form, and written again byte for byte;
// against the query it came from as ancestor nothing is written.
TEST(QueryStream, EveryPropertyAwayFromItsDefaultComesBack) {
  Form a;
  TQorQuery& q = *a.detail;
  q.SetSQL("SELECT * FROM ITENS WHERE Pai = :Codigo");
  q.ParamByName("Codigo").SetAsInteger(7);
  q.SetSQLBinary(std::string("st\0mt", 5));
  q.ParamCheck = false;
  q.SetRequestLive(true);
  q.SetDataSource(a.source);
  q.SetDatabaseName("memory");
  q.SetInMemory(false);  // written only where the name does not tell it
  q.SetSessionName("Reports");
  q.SetReadOnly(true);
  q.AutoCalcFields = false;
  q.SetFilter("Nome = 'A*'");
  q.SetFilteredValue(true);
  q.SetFilterOptionsValue(db::foCaseInsensitive | db::foNoPartialCompare);
  const std::string bytes = Write(q);
  for (const char* name : {"SQL", "ParamData", "Data", "ParamCheck", "RequestLive", "DataSource",
                           "DatabaseName", "SessionName", "InMemory", "ReadOnly", "AutoCalcFields",
                           "Filter", "Filtered", "FilterOptions"})
    EXPECT_TRUE(Holds(bytes, name)) << name;
  EXPECT_FALSE(Holds(bytes, "CurrentVersion"));
  EXPECT_FALSE(Holds(bytes, "Active"));

  Form b;
  TQorQuery& r = *b.detail;
  Read(bytes, r);
  EXPECT_FALSE(r.HasState(db::csLoading));
  EXPECT_EQ(r.SQL().Items(), q.SQL().Items());
  EXPECT_EQ(r.Params().Count(), 1);
  EXPECT_EQ(r.ParamByName("Codigo").AsInteger(), 7);
  EXPECT_EQ(r.SQLBinary().value_or(""), std::string("st\0mt", 5));
  EXPECT_FALSE(r.ParamCheck);
  EXPECT_TRUE(r.RequestLive());
  EXPECT_EQ(r.DataSource(), b.source);  // the form's own source of that name
  EXPECT_EQ(r.DatabaseName(), "memory");
  EXPECT_FALSE(r.InMemory());
  EXPECT_EQ(r.SessionName(), "Reports");
  EXPECT_TRUE(r.TQorDataSet::ReadOnly());
  EXPECT_FALSE(r.AutoCalcFields);
  EXPECT_EQ(r.Filter(), "Nome = 'A*'");
  EXPECT_TRUE(r.Filtered());
  EXPECT_EQ(r.FilterOptions(), unsigned(db::foCaseInsensitive | db::foNoPartialCompare));
  EXPECT_EQ(Write(r), bytes);
  // Against the query it came from only what is always written is: the bytes, and InMemory
  // where the name does not tell it.
  const std::string against = Write(r, &q);
  EXPECT_TRUE(Holds(against, "Data"));
  EXPECT_TRUE(Holds(against, "InMemory"));
  for (const char* name :
       {"SQL", "ParamData", "ParamCheck", "RequestLive", "DataSource", "DatabaseName",
        "SessionName", "ReadOnly", "AutoCalcFields", "Filter", "FilterOptions"})
    EXPECT_FALSE(Holds(against, name)) << name;
}

// Properties given as another writer lays them out, in another order and letter case and with
// the version a form of an older writer holds, read as one form: the detail's data source is
// found when the whole form is read, both queries open, and the detail runs again with the
// master's value at every move of the master.
TEST(QueryStream, AHandWrittenMasterDetailFormOpensAndFollowsTheMaster) {
  TSourceTable pais("PAIS", {{"Codigo", aftInteger}, {"Nome", aftString, 20}});
  pais.Add({TValue::Of(1), TValue::Str("um")});
  pais.Add({TValue::Of(2), TValue::Str("dois")});
  pais.Add({TValue::Of(3), TValue::Str("tres")});
  TSourceTable itens("ITENS", {{"Pai", aftInteger}, {"Item", aftString, 20}});
  for (const auto& [pai, item] :
       std::vector<std::pair<int, const char*>>{{1, "a"}, {1, "b"}, {3, "c"}, {1, "d"}, {3, "e"}})
    itens.Add({TValue::Of(pai), TValue::Str(item)});

  using V = db::TValueType;
  Hand master;
  master.Name("active").Tag(V::vaTrue).Name("CurrentVersion").Str("7.80 ");
  master.Name("SQL").Tag(V::vaList).Str("SELECT Codigo FROM PAIS ORDER BY Codigo");
  master.Tag(V::vaEndOfList).Name("DatabaseName").Str("MEMORY").End();
  Hand detail;
  detail.Name("Active").Tag(V::vaTrue).Name("datasource").Str("mastersource");
  detail.Name("SQL").Tag(V::vaList).Str("SELECT Item FROM ITENS").Str("WHERE Pai = :Codigo");
  detail.Str("ORDER BY Item").Tag(V::vaEndOfList).Name("ParamData").Tag(V::vaCollection);
  detail.Tag(V::vaList).Name("Name").Str("Codigo").End().Tag(V::vaEndOfList);
  detail.Name("DatabaseName").Str("MEMORY").Name("InMemory").Tag(V::vaTrue).End();
  Hand empty;
  empty.End();

  Form f;
  int runs = 0;
  f.detail->AfterOpen = [&runs](db::TDataSet&) { ++runs; };
  rtl::TMemoryStream in(master.b + empty.b + detail.b);
  db::TReader(in).ReadComponents({f.master, f.source, f.detail});
  EXPECT_EQ(f.detail->DataSource(), f.source);
  ASSERT_TRUE(f.master->Active());
  ASSERT_TRUE(f.detail->Active());
  EXPECT_EQ(f.master->CurrentVersion(), "7.80 ");
  std::vector<db::TField*> masterFields, detailFields;
  f.detail->GetDetailLinkFields(masterFields, detailFields);
  ASSERT_EQ(masterFields.size(), 1u);
  EXPECT_EQ(masterFields[0], &f.master->FieldByName("Codigo"));
  EXPECT_TRUE(detailFields.empty());

  const std::map<int, std::string> expected{{1, "a b d"}, {2, ""}, {3, "c e"}};
  auto items = [&f] {
    std::string out;
    for (f.detail->First(); !f.detail->Eof(); f.detail->Next())
      out += (out.empty() ? "" : " ") + f.detail->FieldByName("Item").AsString();
    return out;
  };
  // Forwards and back: every move runs the detail once with the master's value.
  int moves = 0;
  for (char move : std::string(" NNPPN")) {
    if (move != ' ') {
      move == 'N' ? f.master->Next() : f.master->Prior();
      ++moves;
    }
    const int codigo = f.master->FieldByName("Codigo").AsInteger();
    SCOPED_TRACE(codigo);
    EXPECT_EQ(items(), expected.at(codigo));
    EXPECT_EQ(runs, 1 + moves);
    // The parameter takes the master field's type and stays unbound, so that the next move
    // gives it the next value.
    EXPECT_EQ(f.detail->ParamByName("Codigo").DataType, db::ftInteger);
    EXPECT_FALSE(f.detail->ParamByName("Codigo").Bound);
  }
  EXPECT_EQ(moves, 5);
}

// What a detail query's parameters take from the master when it runs.
TEST(QueryMasterDetail, ParametersTakeTheMastersFieldsUnlessBound) {
  TSourceTable pais("PAIS", {{"Codigo", aftInteger}, {"Nome", aftString, 20}});
  pais.Add({TValue::Of(1), TValue::Str("um")});
  pais.Add({TValue::N(), TValue::Str("nulo")});
  TSourceTable itens("ITENS", {{"Pai", aftInteger}, {"Item", aftString, 20}});
  itens.Add({TValue::Of(1), TValue::Str("a")});
  itens.Add({TValue::Of(2), TValue::Str("b")});
  itens.Add({TValue::N(), TValue::Str("n")});
  struct Case {
    const char* what;
    const char* where;  // the detail's condition
    std::function<void(TQorQuery&)> given;
    const char* masterWhere;  // the master's row
    std::string items;        // the detail's rows, or the error's text
  };
  const std::vector<Case> cases{
      {"unbound takes the master's value", "Pai = :Codigo", nullptr, "Codigo = 1", "a"},
      {"a value given is kept", "Pai = :Codigo",
       [](TQorQuery& q) { q.ParamByName("Codigo").SetAsInteger(2); }, "Codigo = 1", "b"},
      // An integer null compared with a column selects the column's nulls.
      {"a null master value", "Pai = :Codigo", nullptr, "Nome = 'nulo'", "n"},
      {"a value given is kept also against a null", "Pai = :Codigo",
       [](TQorQuery& q) { q.ParamByName("Codigo").SetAsInteger(1); }, "Nome = 'nulo'", "a"},
      {"no master field of that name", "Pai = :Outro", nullptr, "Codigo = 1",
       "Field 'Outro' not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Form f;
    f.master->SetDatabaseName("MEMORY");
    f.master->SetSQL(std::string("SELECT * FROM PAIS WHERE ") + c.masterWhere);
    f.master->Open();
    f.detail->SetDatabaseName("MEMORY");
    f.detail->SetSQL(std::string("SELECT Item FROM ITENS WHERE ") + c.where);
    f.detail->SetDataSource(f.source);
    if (c.given) c.given(*f.detail);
    std::string got;
    try {
      f.detail->Open();
      for (; !f.detail->Eof(); f.detail->Next()) got += f.detail->FieldByName("Item").AsString();
      const db::TParam& p = f.detail->Params()[0];
      if (!c.given) {
        EXPECT_FALSE(p.Bound);
        EXPECT_EQ(p.DataType, db::ftInteger);  // the field's type, or integer for a null
      }
      EXPECT_EQ(got, c.items);
    } catch (const db::EDatabaseError& e) {
      EXPECT_NE(std::string(e.what()).find(c.items), std::string::npos) << e.what();
      EXPECT_FALSE(f.detail->Active());
    }
  }

  // A closed master has no fields to give, but its field definitions are read first.
  Form f;
  TQorTable table;
  table.SetDatabaseName("MEMORY");
  table.SetTableName("PAIS");
  f.source->SetDataSet(&table);
  f.detail->SetDatabaseName("MEMORY");
  f.detail->SetSQL("SELECT Item FROM ITENS WHERE Pai = :Codigo");
  f.detail->SetDataSource(f.source);
  EXPECT_EQ(table.FieldDefs().Count(), 0);
  EXPECT_THROW(f.detail->Open(), db::EDatabaseError);
  EXPECT_EQ(table.FieldDefs().Count(), 2);
  // A source linked to the detail itself is refused.
  db::TDataSource own;
  own.SetDataSet(f.detail);
  EXPECT_THROW(f.detail->SetDataSource(&own), db::EDatabaseError);
}

TEST(QueryStream, ReferencesAndSetsAreCheckedWhenReadAndWritten) {
  struct Case {
    const char* what;
    Hand stream;
    const char* message;
  };
  const std::vector<Case> cases{
      {"no such component", Hand().Name("DataSource").Str("Nada").End(),
       "no data source named Nada"},
      {"a component that is no data source", Hand().Name("DataSource").Str("Master").End(),
       "no data source named Master"},
      {"a name that is no component's", Hand().Name("DataSource").Str("a\x1b[2J").End(),
       "no data source named so in its form"},
      {"a set member out of range", Hand().Name("FilterOptions").Int8(4).End(),
       "member it has not"},
      {"a negative set", Hand().Name("FilterOptions").Int8(-1).End(), "member it has not"},
      {"a version of another kind", Hand().Name("CurrentVersion").Int8(7).End(),
       "text value was expected"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Form f;
    // The master's empty list is read first: it is left without its loading state as well.
    rtl::TMemoryStream in(Hand().End().b + c.stream.b);
    try {
      db::TReader(in).ReadComponents({f.master, f.detail});
      ADD_FAILURE() << "read";
    } catch (const rtl::EReadError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
    for (TQorQuery* q : {f.master, f.detail}) {
      EXPECT_FALSE(q->HasState(db::csLoading));
      EXPECT_FALSE(q->HasState(db::csReading));
      EXPECT_EQ(q->DataSource(), nullptr);
    }
  }
  // An empty name is no data source.
  Form f;
  f.detail->SetDataSource(f.source);
  Read(Hand().Name("DataSource").Str("").End().b, *f.detail);
  EXPECT_EQ(f.detail->DataSource(), nullptr);

  // A reference is written by the name the query's own form knows; a source of another form,
  // or of none, cannot be.
  Form other;
  db::TDataSource loose;
  for (db::TDataSource* source : {other.source, &loose}) {
    f.detail->SetDataSource(source);
    EXPECT_THROW(Write(*f.detail), rtl::EWriteError);
  }
}

// Prepared by its property as by the call: the database is held until unprepared, an opened and
// closed query stays prepared, and the count of an UPDATE outlives the processor.
TEST(QueryPrepare, ThePropertyHoldsTheDatabaseAndTheCountOutlivesTheProcessor) {
  TSourceTable t("T", {{"a", aftInteger}});
  for (int i = 0; i < 3; ++i) t.Add({TValue::Of(i)});
  TQorQuery q;
  q.SetDatabaseName("MEMORY");
  q.SetSQL("UPDATE T SET a = a + 10 WHERE a > 0");
  q.SetPrepared(true);
  EXPECT_TRUE(q.Prepared());
  EXPECT_TRUE(q.DBFlag(dbfPrepared));
  EXPECT_NE(q.Database(), nullptr);
  q.ExecSQL();
  EXPECT_EQ(q.RowsAffected(), 2);
  q.SetPrepared(false);
  EXPECT_EQ(q.StmtHandle(), nullptr);
  EXPECT_EQ(q.Database(), nullptr);
  EXPECT_EQ(q.RowsAffected(), 2);

  q.SetSQL("SELECT * FROM T");
  q.SetPrepared(true);
  q.Open();
  EXPECT_EQ(q.RowsAffected(), -1);
  EXPECT_EQ(CodeOf([&] { q.SetPrepared(true); }), 30141);
  q.Close();
  EXPECT_TRUE(q.Prepared());
  EXPECT_NE(q.Database(), nullptr);
  q.UnPrepare();
  EXPECT_EQ(q.Database(), nullptr);
  // Opened without a prepare, it unprepares as it closes.
  q.Open();
  q.Close();
  EXPECT_FALSE(q.Prepared());
  EXPECT_EQ(q.Database(), nullptr);
}

}  // namespace
}  // namespace sqltest
