// Runs the statements a table's SQL export writes (DROP TABLE, CREATE TABLE with column and
// index clauses, INSERT ... values) through the table component, tokenised by the engine's own
// SQL lexer: a test-side stand-in for the statement processor that reads the script exactly as
// the lexer splits it, so a text that escaped its quotes shows up as a token out of place.
#pragma once

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/core/FieldTypes.h"
#include "engine/dataset/Table.h"
#include "engine/expr/SqlLexer.h"
#include "platform/rtl/Base64.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Text.h"
#include "platform/rtl/Variant.h"

namespace qor::testing_script {

// One literal of the script.
struct TLiteral {
  // Tells which other field is meaningful: flag for Bool, text for the kinds noted beside it,
  // neither for Null. A default-constructed literal is therefore already SQL NULL.
  enum Kind { Null, Text, Number, Bool, Bytes, Time } kind = Null;
  std::string text;  // Text (UTF-8), Number (as written), Bytes (decoded), Time ("hh:nn:ss")
  bool flag = false;
};

// Recursive-descent reader with one token of state: Next moves tok_ forward and the other helpers
// test or consume it. LookNextToken peeks without touching tok_, which is how optional parts are
// detected. Each statement is carried out on a local TQorTable, so nothing but the database name
// outlives a Run.
class TScriptRunner {
 public:
  // database: the DatabaseName the tables live in.
  explicit TScriptRunner(std::string database) : database_(std::move(database)) {}

  // Runs every command; throws std::runtime_error naming the first token it cannot take.
  void Run(const std::string& script) {
    lexer_ = std::make_unique<TQorLexer>(script, nullptr, true);
    while (lexer_->GetNextCommand()) {
      // The first token of a command is the current one, so it is fetched without advancing. A
      // command with no tokens becomes tktNone and is skipped by the last branch below.
      if (!lexer_->GetCurrentToken(tok_)) tok_.TokenType = tktNone;
      if (Is("DROP")) {
        Expect("TABLE");
        TQorTable t;
        Bind(t, Name());
        // The statement must be complete before anything is deleted. A table that does not exist
        // is no error, so the script also runs on an empty database.
        End();
        if (t.Exists()) t.DeleteTable();
      } else if (Is("CREATE")) {
        Expect("TABLE");
        Create();
      } else if (Is("INSERT")) {
        Expect("INTO");
        Insert();
      } else if (tok_.TokenType != tktNone) {
        Fail("a statement");
      }
    }
  }

 private:
  void Bind(TQorTable& t, const std::string& name) {
    t.SetDatabaseName(database_);
    t.SetTableName(name);
  }
  // At the end of a command the comma expression marks tok_ as tktNone and yields false, so
  // callers can ignore the result and test TokenType instead.
  bool Next() { return lexer_->GetNextToken(tok_) || (tok_.TokenType = tktNone, false); }
  // Matches a bare keyword ignoring case. Quoted and bracketed tokens are refused, so the text
  // 'NULL' stays a text and a column named [Index] stays a name.
  bool Is(const char* word) const {
    return tok_.TokenType != tktQuotedString && tok_.TokenType != tktBracketedString &&
           rtl::AnsiSameText(tok_.Text, word);
  }
  [[noreturn]] void Fail(const std::string& what) const {
    throw std::runtime_error(what + " expected, found '" + tok_.Text + "' at line " +
                             std::to_string(tok_.LineNum) + ", column " +
                             std::to_string(tok_.ColumnNum));
  }
  void Expect(const char* word) {
    Next();
    if (!Is(word)) Fail(word);
  }
  // A name: a plain word, or a bracketed one (never a quoted text).
  std::string Name() {
    Next();
    if (tok_.TokenType != tktString && tok_.TokenType != tktBracketedString) Fail("a name");
    return tok_.Text;
  }
  void End() {
    Next();
    if (tok_.TokenType != tktNone) Fail("the end of the statement");
  }
  int Integer() {
    Next();
    if (tok_.TokenType != tktInt) Fail("a whole number");
    // A number too large for int makes std::stoi throw std::out_of_range.
    return std::stoi(tok_.Text);
  }

  // Consumes exactly one literal and leaves tok_ on its last token, so the caller must call Next
  // to reach the comma or parenthesis after it.
  TLiteral Literal() {
    Next();
    TLiteral v;
    if (Is("NULL")) return v;
    if (tok_.TokenType == tktQuotedString) {
      v.kind = TLiteral::Text;
      v.text = tok_.Text;
      return v;
    }
    // A minus arrives as its own token: -5 is read as "-" then "5" and rejoined as "-5".
    std::string sign;
    if (tok_.TokenType == tktString && tok_.Text == "-") {
      sign = "-";
      Next();
    }
    if (tok_.TokenType == tktInt || tok_.TokenType == tktFloat) {
      v.kind = TLiteral::Number;
      v.text = sign + tok_.Text;
      return v;
    }
    if (Is("True") || Is("False")) {
      v.kind = TLiteral::Bool;
      v.flag = Is("True");
      return v;
    }
    if (Is("MimeToBin")) {
      Expect("(");
      Next();
      if (tok_.TokenType != tktQuotedString) Fail("a Base64 text");
      v.kind = TLiteral::Bytes;
      v.text = rtl::DecodificarBase64(tok_.Text);
      Expect(")");
      return v;
    }
    // Only times use ToDate, as in ToDate('10:07:01','HH24:NN:SS'). Dates and timestamps come as
    // plain quoted texts and are told apart later by the column type.
    if (Is("ToDate")) {
      Expect("(");
      Next();
      v.kind = TLiteral::Time;
      v.text = tok_.Text;
      Next();
      if (tok_.TokenType != tktComma) Fail(",");
      Next();
      if (tok_.Text != "HH24:NN:SS") Fail("HH24:NN:SS");
      Expect(")");
      return v;
    }
    Fail("a value");
  }

  static rtl::TDateTime ParseDateTime(const std::string& s) {
    int y = 0, m = 0, d = 0, h = 0, n = 0, sec = 0;
    // sscanf returns how many numbers it filled: "2018-03-01" gives 3 and means midnight,
    // "2018-03-05 10:07:09" gives 6. A partial time gives 4 or 5 and is refused.
    const int got = std::sscanf(s.c_str(), "%d-%d-%d %d:%d:%d", &y, &m, &d, &h, &n, &sec);
    if (got != 3 && got != 6) throw std::runtime_error("bad date " + s);
    return rtl::EncodeDateTime(y, m, d, h, n, sec, 0);
  }
  static rtl::TDateTime ParseTime(const std::string& s) {
    int h = 0, n = 0, sec = 0;
    if (std::sscanf(s.c_str(), "%d:%d:%d", &h, &n, &sec) != 3)
      throw std::runtime_error("bad time " + s);
    return rtl::EncodeTime(h, n, sec, 0);
  }
  static double ParseFloat(const std::string& s) {
    double v = 0;
    // from_chars ignores the locale, so the point is the decimal separator whatever the user's
    // settings. For "1,5" it stops at the comma, short of the end, and the check below throws.
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    if (r.ec != std::errc() || r.ptr != s.data() + s.size())
      throw std::runtime_error("bad number " + s);
    return v;
  }

  // Converts a DEFAULT, MINVALUE or MAXVALUE literal to the variant type that suits the column.
  // NULL leaves the variant untouched.
  static void SetVariant(TQorVariant& out, const TLiteral& v, TQorAdvancedFieldType type) {
    if (v.kind == TLiteral::Null) return;
    switch (v.kind) {
      case TLiteral::Text:
        if (type == aftDate)
          out.SetAsTDate(ParseDateTime(v.text));
        else if (type == aftDateTime || type == aftTimeStamp)
          out.SetAsTDateTime(ParseDateTime(v.text));
        else if (IsWideStringAdvancedFieldType(type) || type == aftWideMemo)
          out.SetAsWideString(rtl::Variant(v.text).AsWideString());
        else
          out.SetAsAnsiString(rtl::Utf8ToCp1252(v.text));
        return;
      case TLiteral::Number:
        // Integer columns take whole numbers as Int64, which keeps digits a double would lose.
        // Floating and currency columns always take a double, even when the script writes 1000000
        // without a point.
        if (IsNumericAdvancedFieldType(type) && v.text.find_first_of(".eE") == std::string::npos &&
            type != aftSingle && type != aftDouble && type != aftExtended && type != aftCurrency)
          out.SetAsInt64(std::stoll(v.text));
        else
          out.SetAsDouble(ParseFloat(v.text));
        return;
      case TLiteral::Bool:
        out.SetAsBoolean(v.flag);
        return;
      case TLiteral::Time:
        out.SetAsTTime(ParseTime(v.text));
        return;
      default:
        throw std::runtime_error("unexpected literal for a column setting");
    }
  }

  // Stores one row value. Unlike SetVariant, it hands texts over as UTF-8 without converting them
  // here.
  static void SetField(db::TField& f, const TLiteral& v, TQorAdvancedFieldType type) {
    switch (v.kind) {
      case TLiteral::Null:
        // A written NULL clears the field explicitly, so no value already in the new row survives
        // it.
        f.Clear();
        return;
      case TLiteral::Text:
        if (type == aftDate || type == aftDateTime || type == aftTimeStamp)
          f.SetAsDateTime(ParseDateTime(v.text));
        else
          f.SetAsString(v.text);
        return;
      case TLiteral::Number:
        // The choice follows the field's own data type; the remaining fields go through a 64-bit
        // integer.
        if (f.DataType() == db::ftFloat || f.DataType() == db::ftCurrency ||
            f.DataType() == db::ftBCD)
          f.SetAsFloat(ParseFloat(v.text));
        else
          f.SetAsLargeInt(std::stoll(v.text));
        return;
      case TLiteral::Bool:
        f.SetAsBoolean(v.flag);
        return;
      case TLiteral::Bytes:
        f.SetAsString(v.text);
        return;
      case TLiteral::Time:
        f.SetAsDateTime(ParseTime(v.text));
        return;
    }
  }

  void Create() {
    TQorTable t;
    Bind(t, Name());
    Expect("(");
    for (;;) {
      Next();
      // A column with one of these names has to be bracketed, because Is does not match bracketed
      // tokens.
      if (Is("PRIMARY") || Is("UNIQUE") || Is("INDEX")) {
        unsigned options = 0;
        if (Is("PRIMARY")) {
          Expect("KEY");
          options = db::ixPrimary;
        } else if (Is("UNIQUE")) {
          Expect("INDEX");
          options = db::ixUnique;
        }
        TToken look;
        // The index name is optional: PRIMARY KEY PK (ID) gives "PK", PRIMARY KEY (ID) leaves it
        // empty.
        lexer_->LookNextToken(look);
        std::string name;
        if (look.TokenType != tktLeftParenthesis) name = Name();
        Expect("(");
        // Semicolon-separated lists. ([Nome Completo] NOCASE, [it's] DESC) gives fields "Nome
        // Completo;it's", desc "it's" and nocase "Nome Completo". When a column has both words,
        // DESC must come first.
        std::string fields, desc, nocase;
        for (;;) {
          const std::string column = Name();
          fields += (fields.empty() ? "" : ";") + column;
          Next();
          if (Is("DESC")) {
            desc += (desc.empty() ? "" : ";") + column;
            Next();
          }
          if (Is("NOCASE")) {
            nocase += (nocase.empty() ? "" : ";") + column;
            Next();
          }
          if (tok_.TokenType == tktRightParenthesis) break;
          if (tok_.TokenType != tktComma) Fail(", or )");
        }
        t.AdvIndexDefs().Add(name, fields, options, false, desc, nocase);
      } else {
        // The token just read is the column's name; stepping back one lets Column read it again
        // through Name.
        lexer_->SetCurrentTokenNo(lexer_->GetCurrentTokenNo() - 1);
        Column(t);
      }
      // Both branches stop just before the separator: the index branch on its own closing
      // parenthesis, Column by only peeking.
      Next();
      if (tok_.TokenType == tktRightParenthesis) break;
      if (tok_.TokenType != tktComma) Fail(", or )");
    }
    End();
    // Created only once the whole statement has parsed, so a syntax error leaves no table behind.
    t.CreateTable();
  }

  void Column(TQorTable& t) {
    const std::string name = Name();
    Next();
    const TQorAdvancedFieldType type = SQLNameToAdvancedFieldType(tok_.Text);
    if (type == aftUnknown) Fail("a type");
    TQorAdvFieldDef& def = t.AdvFieldDefs().Add(name, type);
    TToken look;
    lexer_->LookNextToken(look);
    // The size is optional: VARCHAR(60) sets 60, while INTEGER keeps what Add gave.
    if (look.TokenType == tktLeftParenthesis) {
      Next();
      def.Size = Integer();
      Expect(")");
    }
    // Options may come in any order. The loop peeks so that the comma or closing parenthesis is
    // left for Create to consume.
    for (;;) {
      lexer_->LookNextToken(look);
      if (look.TokenType == tktComma || look.TokenType == tktRightParenthesis ||
          look.TokenType == tktNone)
        return;
      Next();
      if (Is("BLOBBlockSize")) {
        def.BLOBBlockSize = Integer();
      } else if (Is("BLOBCompressionAlgorithm")) {
        Next();
        def.BLOBCompressionAlgorithm = Is("ZLIB")   ? acaZLIB
                                       : Is("BZIP") ? acaBZIP
                                       : Is("PPM")  ? acaPPM
                                                    : acaNone;
      } else if (Is("BLOBCompressionMode")) {
        def.BLOBCompressionMode = static_cast<uint8_t>(Integer());
      } else if (Is("DEFAULT")) {
        // The column type goes along because a quoted literal alone does not say whether it is a
        // date or a text.
        SetVariant(def.DefaultValue, Literal(), type);
      } else if (Is("NOT")) {
        Expect("NULL");
        def.Required = true;
      } else if (Is("MINVALUE")) {
        SetVariant(def.MinValue, Literal(), type);
      } else if (Is("MAXVALUE")) {
        SetVariant(def.MaxValue, Literal(), type);
      } else {
        Fail("a column option");
      }
    }
  }

  void Insert() {
    TQorTable t;
    Bind(t, Name());
    t.Open();
    std::vector<std::string> columns;
    Next();
    if (tok_.TokenType == tktLeftParenthesis) {
      for (;;) {
        columns.push_back(Name());
        Next();
        if (tok_.TokenType == tktRightParenthesis) break;
        if (tok_.TokenType != tktComma) Fail(", or )");
      }
      Next();
    }
    if (!Is("values")) Fail("values");
    Expect("(");
    // Without a column list the values follow the table's own column order.
    if (columns.empty())
      for (int32_t i = 0; i < t.RestructureFieldDefs().Count(); ++i)
        columns.push_back(t.RestructureFieldDefs().Defs(i).Name);
    t.Append();
    for (size_t i = 0; i < columns.size(); ++i) {
      // Too few values fail here at the missing comma, too many at the closing parenthesis after
      // the loop.
      if (i > 0) {
        Next();
        if (tok_.TokenType != tktComma) Fail(",");
      }
      const TLiteral v = Literal();
      db::TField& f = t.FieldByName(columns[i]);
      const TQorAdvFieldDef* def = t.RestructureFieldDefs().Find(columns[i]);
      // The literal of a read-only field has already been consumed, so skipping the store keeps
      // later values aligned with their columns.
      if (!f.ReadOnly) SetField(f, v, def ? def->DataType : aftUnknown);
    }
    Expect(")");
    End();
    // The row is posted only after the statement has been read to its end.
    t.Post();
    t.Close();
  }

  std::string database_;
  // Replaced at the start of each Run, so one runner can take several scripts in turn.
  std::unique_ptr<TQorLexer> lexer_;
  // The token last consumed, shared by all the parsing methods and quoted by Fail.
  TToken tok_;
};

}  // namespace qor::testing_script
