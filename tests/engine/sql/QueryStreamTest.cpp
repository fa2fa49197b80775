// The query as a form keeps it: its SQL, parameters and statement bytes written by the filer and
// read back into a fresh query, left out when they equal the ancestor's, read from streams
// written by hand in another order, and refused cleanly when cut or damaged.
#include <cstring>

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

}  // namespace
}  // namespace sqltest
