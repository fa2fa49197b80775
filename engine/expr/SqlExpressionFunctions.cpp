// The syntax of the function library: numeric, text and date functions.
#include <optional>

#include "engine/core/QorErrors.h"
#include "engine/expr/SqlExpressionParser.h"

namespace qor {

namespace {

using Node = std::unique_ptr<TQorExprNode>;

// One row of a function table: the reserved word that selects it, the operator its node gets, and
// the name shown when its argument is missing.
struct TWordOp {
  TReservedWord word;
  TQorDataOperator op;
  const char* name;
};

}  // namespace

// Each function's arguments are a level of nesting, as parentheses are: a text of functions
// nested thousands deep is refused before the stack runs out. Function names are reserved
// words; at any other token nothing is nested.
Node TQorExprParser::NumericFunction() {
  // The optional stays empty for tokens that are no reserved word. Once filled, it lives until the
  // function returns and so spans the parsing of the arguments, where nested calls take their own
  // level.
  std::optional<TDepth> depth;
  if (tok_.TokenType == tktReservedWord) depth.emplace(*this);
  // POS(a, b) and POSITION(a IN b) give the same node: the text sought is the first child, the
  // text searched the second. Either separator goes with either name.
  if (Kw(rwPOSITION) || Kw(rwPOS)) {
    Next();
    ExpectLParen(30078);
    Node sub = StringExpression();
    if (!sub) FailArgument(30079, "POS");
    if (!Comma() && !Kw(rwIN)) FailExpected(30080, ",' or 'IN");
    Next();
    Node s = StringExpression();
    if (!s) FailArgument(30081, "POS");
    ExpectRParen(30082);
    auto n = std::make_unique<TQorExprNodeStringFunction>(doPOS);
    n->AddChild(std::move(sub));
    n->AddChild(std::move(s));
    return n;
  }
  if (Kw(rwEXTRACT)) {
    Next();
    ExpectLParen(20277);
    static const struct {
      TReservedWord word;
      TQorDateTimeExtractField field;
    } kFields[] = {
        {rwYEAR, TQorDateTimeExtractField::Year},     {rwMONTH, TQorDateTimeExtractField::Month},
        {rwDAY, TQorDateTimeExtractField::Day},       {rwHOUR, TQorDateTimeExtractField::Hour},
        {rwMINUTE, TQorDateTimeExtractField::Minute}, {rwSECOND, TQorDateTimeExtractField::Second}};
    const char* const expected = "YEAR or MONTH or DAY or HOUR or MINUTE or SECOND";
    // A token that is no reserved word and a reserved word that names no date part fail with
    // different codes but the same list of choices.
    if (tok_.TokenType != tktReservedWord) FailExpected(20278, expected);
    // The starting value never reaches the node: when no row matches, found stays false and the
    // parse fails.
    TQorDateTimeExtractField field = TQorDateTimeExtractField::Year;
    bool found = false;
    for (const auto& f : kFields)
      if (Kw(f.word)) {
        field = f.field;
        found = true;
      }
    if (!found) FailExpected(20279, expected);
    Next();
    if (!Kw(rwFROM)) FailExpected(20280, "FROM");
    Next();
    Node source = Primary();
    if (!source) FailArgument(20281, "EXTRACT (... FROM ...)");
    ExpectRParen(20282);
    return std::make_unique<TQorExprNodeDateFunction>(doEXTRACT, field, std::move(source));
  }
  if (Kw(rwLENGTH)) {
    Next();
    ExpectLParen(30083);
    Node s = StringExpression();
    if (!s) FailArgument(30085, "LENGTH");
    ExpectRParen(30084);
    auto n = std::make_unique<TQorExprNodeStringFunction>(doLENGTH);
    n->AddChild(std::move(s));
    return n;
  }
  if (Kw(rwLAST_AUTOINC)) {
    Next();
    ExpectLParen(30086);
    if (AtEnd()) FailExpected(30086, "table name");
    const std::string table = tok_.Text;
    Next();
    // The expression's own InMemory setting is the default. The word MEMORY after the table name
    // switches it on for this call alone and cannot switch it off.
    bool inMemory = e_.InMemory;
    if (Kw(rwMEMORY)) {
      inMemory = true;
      Next();
    }
    ExpectComma(30334);
    // Any token's text would be accepted as the column name, so a closing parenthesis is ruled out
    // first and reported as a missing name.
    if (AtEnd() || RParen()) FailExpected(30334, "column name");
    const std::string column = tok_.Text;
    Next();
    ExpectRParen(30089);
    // Session and database are read from the expression during the parse, so the statement has to
    // set them before parsing starts.
    return std::make_unique<TQorExprNodeSystem>(doLASTAUTOINC, e_.FSessionName, e_.FDatabaseName,
                                                table, column, inMemory);
  }
  // Written without parentheses: only the word itself is consumed.
  if (Kw(rwROWNUM)) {
    Next();
    return std::make_unique<TQorExprNodeSystem>(doROWNUM);
  }
  static const TWordOp kOneArgument[] = {
      {rwABS, doABS, "ABS"},    {rwACOS, doACOS, "ACOS"},    {rwASIN, doASIN, "ASIN"},
      {rwATAN, doATAN, "ATAN"}, {rwCEIL, doCEIL, "CEIL"},    {rwCOS, doCOS, "COS"},
      {rwEXP, doEXP, "EXP"},    {rwFLOOR, doFLOOR, "FLOOR"}, {rwLOG, doLOG, "LOG"},
      {rwRAND, doRAND, "RAND"}, {rwSIGN, doSIGN, "SIGN"},    {rwSIN, doSIN, "SIN"},
      {rwSQR, doSQR, "SQR"},    {rwSQRT, doSQRT, "SQRT"}};
  // These functions share their three error codes; the name from the table tells which one lacks
  // its argument. RAND is in the table too, so it cannot be written without an argument.
  for (const auto& f : kOneArgument) {
    if (!Kw(f.word)) continue;
    Next();
    ExpectLParen(20261);
    Node x = NumericExpression();
    if (!x) FailArgument(20262, f.name);
    ExpectRParen(20263);
    auto n = std::make_unique<TQorExprNodeArithmetic>(f.op);
    n->AddChild(std::move(x));
    return n;
  }
  if (Kw(rwPOWER)) {
    Next();
    ExpectLParen(20264);
    Node x = NumericExpression();
    if (!x) FailArgument(20265, "POWER");
    if (!Comma()) FailAt(20267, "comma (\",\") expected but not found at line %d, column %d");
    Next();
    Node y = NumericExpression();
    if (!y) FailArgument(20268, "POWER");
    ExpectRParen(20266);
    auto n = std::make_unique<TQorExprNodeArithmetic>(doPOWER);
    n->AddChild(std::move(x));
    n->AddChild(std::move(y));
    return n;
  }
  if (Kw(rwROUND)) {
    Next();
    ExpectLParen(30502);
    // The node is made before the arguments are read and collects them as they come: ROUND(x) has
    // one child, ROUND(x, 2) two, and ROUND(x, 2, HALFUP) three. A mode can be given only after
    // the digits.
    auto n = std::make_unique<TQorExprNodeArithmetic>(doROUND);
    Node x = NumericExpression();
    if (!x) FailArgument(30503, "ROUND");
    n->AddChild(std::move(x));
    if (Comma()) {
      Next();
      Node digits = NumericExpression();
      if (!digits) FailArgument(30504, "ROUND");
      n->AddChild(std::move(digits));
      if (Comma()) {
        Next();
        if (tok_.TokenType != tktReservedWord) FailArgument(30505, "ROUND");
        static const TReservedWord kModes[] = {rwHALFEVEN, rwHALFPOS, rwHALFNEG,
                                               rwHALFDOWN, rwHALFUP,  rwRNDNEG,
                                               rwRNDPOS,   rwRNDDOWN, rwRNDUP};
        int mode = -1;
        // The position in kModes becomes the mode, so HALFEVEN is 0, HALFUP 4 and RNDUP 8. The
        // list must keep the order of TQorRoundMode, because the number is cast to it, and the
        // bound of 9 must follow the length of the list.
        for (int i = 0; i < 9; ++i)
          if (Kw(kModes[i])) mode = i;
        if (mode < 0) FailFound(err::ExprRoundModeExpected, msg::ExprRoundModeExpected);
        n->RoundMode = static_cast<TQorRoundMode>(mode);
        // The mode is recorded twice, as RoundMode and as an integer constant in the third child.
        // A change to one has to be made to the other.
        auto k = std::make_unique<TQorExprNodeConst>();
        k->Value.Clear(bftSignedInt32);
        k->Value.SetAsInteger(mode);
        n->AddChild(std::move(k));
        Next();
      }
    }
    ExpectRParen(30506);
    return n;
  }
  // No word matched and no token was consumed, so the caller can try another rule at the same
  // token.
  return nullptr;
}

Node TQorExprParser::StringFunction() {
  std::optional<TDepth> depth;
  if (tok_.TokenType == tktReservedWord) depth.emplace(*this);
  static const TWordOp kOneArgument[] = {{rwUPPER, doUPPER, "UPPER"},
                                         {rwLOWER, doLOWER, "LOWER"},
                                         {rwTRIM, doTRIM, "TRIM"},
                                         {rwLTRIM, doLTRIM, "LTRIM"},
                                         {rwRTRIM, doRTRIM, "RTRIM"}};
  // Each of these takes a single text and becomes a node with one child; as above, the codes are
  // shared and the name identifies the function.
  for (const auto& f : kOneArgument) {
    if (!Kw(f.word)) continue;
    Next();
    ExpectLParen(30090);
    Node s = StringExpression();
    if (!s) FailStringArgument(30092, f.name);
    ExpectRParen(30091);
    auto n = std::make_unique<TQorExprNodeStringFunction>(f.op);
    n->AddChild(std::move(s));
    return n;
  }
  if (Kw(rwSUBSTRING)) {
    Next();
    ExpectLParen(30098);
    Node s = StringExpression();
    if (!s) FailArgument(30099, "SUBSTRING");
    // Commas and keywords may be mixed: SUBSTRING(s FROM 2 FOR 3) and SUBSTRING(s, 2, 3) both give
    // the children s, 2 and 3.
    if (!Comma() && !Kw(rwFROM)) FailExpected(30100, ",' or 'from");
    Next();
    Node start = NumericExpression();
    if (!start) FailArgument(30101, "SUBSTRING");
    auto n = std::make_unique<TQorExprNodeStringFunction>(doSUBSTRING);
    n->AddChild(std::move(s));
    n->AddChild(std::move(start));
    if (Comma() || Kw(rwFOR)) {
      Next();
      if (Node length = NumericExpression()) n->AddChild(std::move(length));
      ExpectRParen(30104);
    } else if (RParen()) {
      Next();
    } else {
      FailExpected(30103, ")' or ',' or 'FOR");
    }
    return n;
  }
  if (Kw(rwTOSTRING)) {
    Next();
    ExpectLParen(30093);
    Node v = ValueExpression();
    if (!v) FailArgument(30094, "TOSTRING");
    if (!Comma() && !Kw(rwFROM)) FailExpected(30095, ",");
    Next();
    // The picture must be a quoted literal, not an expression. It is therefore fixed at parse time
    // and handed to the node as plain text, while only the value is parsed as an expression.
    if (tok_.TokenType != tktQuotedString)
      FailFound(30096, "Const DateFormat string expected, but '%s' found at line %d, column %d");
    const std::string picture = tok_.Text;
    Next();
    ExpectRParen(30097);
    return std::make_unique<TQorExprNodeDateFunction>(doTOSTRING, std::move(v), picture);
  }
  return nullptr;
}

Node TQorExprParser::DateFunction() {
  std::optional<TDepth> depth;
  if (tok_.TokenType == tktReservedWord) depth.emplace(*this);
  // Three spellings of one operator, taken without parentheses, like the two words that follow.
  if (Kw(rwSYSDATE) || Kw(rwNOW) || Kw(rwCURRENT_TIMESTAMP)) {
    Next();
    return std::make_unique<TQorExprNodeDateFunction>(doSYSDATE);
  }
  if (Kw(rwCURRENT_TIME)) {
    Next();
    return std::make_unique<TQorExprNodeDateFunction>(doCURRENT_TIME);
  }
  if (Kw(rwCURRENT_DATE)) {
    Next();
    return std::make_unique<TQorExprNodeDateFunction>(doCURRENT_DATE);
  }
  if (Kw(rwTODATE)) {
    Next();
    ExpectLParen(30105);
    Node s = StringExpression();
    if (!s) FailArgument(30107, "ToDate");
    ExpectComma(30108);
    // As in TOSTRING, the picture is a literal known at parse time; only the text to convert can
    // vary by record.
    if (tok_.TokenType != tktQuotedString)
      FailFound(30109, "Const DateFormat string expected, but '%s' found at line %d, column %d");
    const std::string picture = tok_.Text;
    Next();
    ExpectRParen(30106);
    return std::make_unique<TQorExprNodeDateFunction>(doTODATE, std::move(s), picture);
  }
  const TQorVariant* pv = Param();
  // A parameter holding a date, a time or both becomes a constant here. For one of another type
  // the token is left unread and null is returned, so a different rule can take it.
  if (pv != nullptr &&
      (pv->DataType() == bftDate || pv->DataType() == bftTime || pv->DataType() == bftDateTime)) {
    auto k = std::make_unique<TQorExprNodeConst>();
    k->Value.Assign(*pv, true);
    Next();
    return k;
  }
  return nullptr;
}

}  // namespace qor
