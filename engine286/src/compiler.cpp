/*
 * Compiles a query, given as a chain of text pieces and bound variables, into a typed expression
 * tree plus optional START FROM, FOLLOW BY and ORDER BY parts stored in the dbQuery. The lexer
 * moves across the query elements and turns each bound variable into a single parameter token. A
 * recursive-descent parser keeps one token of lookahead in lex, moved on by next(), and picks an
 * opcode for each node from its operand types. Every node is taken through allocate() and recorded
 * in built, so that releaseUnused() can free whatever the finished tree and order items do not
 * reach. Any error reports and then throws Abandon, which compile() catches to release all built
 * nodes.
 */
#include "compiler.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "database.h"
#include "errors.h"
#include "symtab.h"

namespace {

// Tokens. Identifiers share the symbol table's tag 0; keywords carry their
// own codes as tags.
enum Token {
  tknIdent = dbSymbolTable::Identifier,
  tknAll, tknAbs, tknAnd, tknAsc, tknBetween, tknBy, tknCurrent, tknDesc, tknEscape, tknExists,
  tknFirst, tknFalse, tknFollow, tknFrom, tknIn, tknIs, tknInteger, tknInsert, tknInto, tknLast,
  tknLength, tknLike, tknLower, tknNot, tknNull, tknOr, tknOrder, tknReal, tknSelect, tknStart,
  tknString, tknTable, tknTrue, tknUpper, tknWhere,
  tknLpar, tknRpar, tknLbr, tknRbr, tknDot, tknComma, tknPower, tknCol,
  tknAdd, tknSub, tknMul, tknDiv,
  tknEq, tknNe, tknGt, tknGe, tknLt, tknLe,  // in the order of the relation opcodes
  tknIconst, tknFconst, tknSconst, tknParam, tknEof,
  tknPieceEnd  // internal: the text piece is exhausted
};

struct Keyword {
  const char* name;
  Token token;
};

constexpr Keyword kKeywords[] = {
    {"all", tknAll},         {"abs", tknAbs},         {"and", tknAnd},       {"asc", tknAsc},
    {"between", tknBetween}, {"by", tknBy},           {"current", tknCurrent}, {"desc", tknDesc},
    {"escape", tknEscape},   {"exists", tknExists},   {"first", tknFirst},   {"false", tknFalse},
    {"follow", tknFollow},   {"from", tknFrom},       {"in", tknIn},         {"is", tknIs},
    {"integer", tknInteger}, {"insert", tknInsert},   {"into", tknInto},     {"last", tknLast},
    {"length", tknLength},   {"like", tknLike},       {"lower", tknLower},   {"not", tknNot},
    {"null", tknNull},       {"or", tknOr},           {"order", tknOrder},   {"real", tknReal},
    {"select", tknSelect},   {"start", tknStart},     {"string", tknString}, {"table", tknTable},
    {"true", tknTrue},       {"upper", tknUpper},     {"where", tknWhere},
};
// Keeps exactly one table entry for each keyword token from tknAll through tknWhere, 35 in all.
static_assert(std::size(kKeywords) == 35);

void enterKeywords() {
  // Registering the names in the shared symbol table makes scanName() get back the keyword's token
  // instead of tknIdent for these words.
  for (const Keyword& k : kKeywords) dbSymbolTable::addKeyword(k.name, k.token);
}

// Exact character tests that do not depend on the C locale, as the <cctype> classifiers do.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
// Digits may appear only after the first character, so "1a" scans as the number 1 followed by the
// name a.
bool isNameStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '$' || c == '_'; }
bool isNameChar(char c) { return isNameStart(c) || isDigit(c); }

bool isInteger(const dbExprNode* n) { return n->type == exprInteger; }
bool isReal(const dbExprNode* n) { return n->type == exprReal; }
bool isNumeric(const dbExprNode* n) { return isInteger(n) || isReal(n); }
bool isString(const dbExprNode* n) { return n->type == exprString; }
// Relies on the parameter opcodes being contiguous from ParamBool to ParamReserved.
bool isParameter(const dbExprNode* n) { return n->cop >= ParamBool && n->cop <= ParamReserved; }
bool isRawField(const dbExprNode* n) { return n->cop == SelfFieldRawBinary || n->cop == BaseFieldRawBinary; }
bool isSelfField(const dbExprNode* n) {
  return (n->cop >= SelfFieldBool && n->cop <= SelfFieldArray) || n->cop == SelfFieldRawBinary;
}

}  // namespace

dbQueryCompiler::dbQueryCompiler(dbDatabase* database) : db(database) {
  static std::once_flag keywordsEntered;
  // Fills the shared keyword table once, however many compilers are built and from however many
  // threads.
  std::call_once(keywordsEntered, enterKeywords);
}

// The real test comes first, so a real paired with any numeric gives Real, and a real paired with
// a string gives MixedNonNumeric. A reference may pair with an integer on either side (for example
// ref = 5), and comparisonNode() later converts the integer with IntToRef.
dbQueryCompiler::Family dbQueryCompiler::familyOf(const dbExprNode* l, const dbExprNode* r) {
  if (isReal(l) || isReal(r)) return isNumeric(l) && isNumeric(r) ? Family::Real : Family::MixedNonNumeric;
  if (isInteger(l) && isInteger(r)) return Family::Int;
  if (isString(l) && isString(r)) return Family::String;
  bool lRef = l->type == exprReference, rRef = r->type == exprReference;
  if ((lRef && (rRef || isInteger(r))) || (rRef && isInteger(l))) return Family::Ref;
  if (l->type == exprBoolean && r->type == exprBoolean) return Family::Bool;
  if (l->type == exprRawBinary && r->type == exprRawBinary) return Family::Binary;
  return Family::None;
}

// Each family's Eq opcode is the base for its six relations. Void, returned for MixedNonNumeric
// and None, tells callers that no comparison exists.
int dbQueryCompiler::firstOpcodeOf(Family family) {
  switch (family) {
    case Family::Int: return EqInt;
    case Family::Real: return EqReal;
    case Family::String: return EqString;
    case Family::Ref: return EqRef;
    case Family::Bool: return EqBool;
    case Family::Binary: return EqBinary;
    default: return Void;
  }
}

// ---------------------------------------------------------------------------
// Errors and nodes.

void dbQueryCompiler::error(const char* message, int at) {
  // Without an explicit position the error points one character before the current scan position.
  // It is never placed before firstPos, which compile() moves past a leading WHERE.
  int where = at >= 0 ? at : std::max(0, position() - 1);
  report(message, std::max(where, static_cast<int>(firstPos)));
}

void dbQueryCompiler::report(const char* message, int at) {
  // A compiler built without a database reports through the database of the table it is compiling
  // for.
  dbDatabase* target = db != nullptr ? db : table->db;
  if (target != nullptr) {
    target->handleError(ErrQuery, message, at);
  } else {
    dbReportError(ErrQuery, message, at);
  }
  // Because report() throws Abandon after handing on the message, no call to error() or report()
  // returns to its caller. This is why parsing code can go straight on after a failed check.
  throw Abandon{};
}

dbQueryCompiler::Nesting::Nesting(dbQueryCompiler& owner) : compiler(owner) {
  // Counts recursive grammar levels so that deeply nested input such as many parentheses stops
  // with an error instead of exhausting the stack. compile() resets the count.
  if (++compiler.nesting > kMaxNesting) compiler.error("Expression is too complex");
}

dbExprNode* dbQueryCompiler::allocate() {
  // kMaxNodes limits the number of nodes a single compile may build.
  if (built.size() == kMaxNodes) error("Expression is too complex");
  built.reserve(built.size() + 1);  // so that the push below cannot lose the node
  dbExprNode* n = dbExprNodeAllocator::instance().allocate();
  built.push_back(n);
  return n;
}

// The result type comes from the opcode alone. Operand slots that are not passed stay null.
dbExprNode* dbQueryCompiler::node(int cop, dbExprNode* a, dbExprNode* b, dbExprNode* c) {
  dbExprNode* n = allocate();
  n->cop = static_cast<uint8_t>(cop);
  n->type = dbOpcodeResultType(cop);
  n->operand[0] = a;
  n->operand[1] = b;
  n->operand[2] = c;
  return n;
}

dbExprNode* dbQueryCompiler::copy(const dbExprNode* tree) {
  // Copies are made through allocate(), so they are counted against kMaxNodes and recorded in
  // built like any other node.
  return dbCopyTree(tree, [this] { return allocate(); });
}

namespace {

// Pre-order walk that follows only as many operand slots as the opcode declares.
void collectTree(const dbExprNode* n, std::vector<const dbExprNode*>& into) {
  if (n == nullptr) return;
  into.push_back(n);
  int count = dbOpcodeOperandCount(n->cop);
  for (int i = 0; i < count; i++) collectTree(n->operand[i], into);
}

}  // namespace

// Gathers every node reachable from the condition tree and the order expressions, sorts them for
// binary search, and frees each built node that is not among them, holding the allocator's lock.
// This frees nodes that parsing made and then dropped, such as the List nodes that inList()
// unpacks and the original left operand that it copies for each item. built is empty afterwards,
// so no node is freed twice.
void dbQueryCompiler::releaseUnused(const dbExprNode* tree, const dbOrderItem* order) {
  std::vector<const dbExprNode*> live;
  collectTree(tree, live);
  for (; order != nullptr; order = order->next.get()) collectTree(order->expr, live);
  std::sort(live.begin(), live.end());
  dbExprNodeAllocator& allocator = dbExprNodeAllocator::instance();
  dbCriticalSection guard(allocator.mutex());
  for (dbExprNode* n : built) {
    if (!std::binary_search(live.begin(), live.end(), n)) allocator.release(n);
  }
  built.clear();
}

// ---------------------------------------------------------------------------
// Compile.

bool dbQueryCompiler::compile(dbTableDescriptor* forTable, dbQuery& forQuery) {
  // Clears whatever the query held from an earlier compile before it is reused.
  forQuery.destroy();
  table = forTable;
  query = &forQuery;
  nFreeVars = 0;
  nesting = 0;
  firstPos = pos = lineStart = 0;
  built.clear();
  // Positions the lexer on the first query element. scan() then walks the rest.
  enter(forQuery.elements());
  try {
    next();
    if (lex == tknWhere) {
      // Error positions are not allowed to fall on the optional leading WHERE.
      firstPos = pos;
      next();
    }
    dbExprNode* tree = disjunction();
    // A Void tree stands for an empty condition, for example when the text is only "order by x".
    if (tree->type != exprBoolean && tree->type != exprVoid) {
      report("Conditional expression should have boolean type\n", 0);
    }
    startFrom();
    orderBy();
    // Unused nodes must be released before the tree is stored, while built still lists every node
    // of this compile.
    releaseUnused(tree, forQuery.order.get());
    forQuery.tree = tree;
    forQuery.table = forTable;
    // When parsing stopped before the end, unread points at the text of the first token that was
    // not consumed.
    forQuery.unread = lex == tknEof ? nullptr : tokenText;
    return true;
  } catch (const Abandon&) {
    // The order items' expressions are among the nodes built; free them once.
    for (dbOrderItem* item = forQuery.order.get(); item != nullptr; item = item->next.get()) item->expr = nullptr;
    forQuery.destroy();
    // With nothing marked live, every node built in this compile is freed.
    releaseUnused(nullptr, nullptr);
    return false;
  }
}

// ---------------------------------------------------------------------------
// Lexer.

void dbQueryCompiler::enter(const dbQueryElement* e) {
  // Only text elements provide characters. For a bound variable, or past the last element, text is
  // null and scan() handles the element.
  element = e;
  text = e != nullptr && e->kind == dbQueryElement::ElemText ? static_cast<const char*>(e->ptr) : nullptr;
  // A bound variable, or the end, is placed where the text before it ended.
  if (text == nullptr) return;
  pos = 0;
  lineStart = 0;
}

// Each non-text element becomes one tknParam token, and param keeps the element for the parser. A
// text piece is scanned until it runs out, then the next element is entered. Reaching the end of
// the chain gives tknEof.
int dbQueryCompiler::scan() {
  while (element != nullptr) {
    if (element->kind != dbQueryElement::ElemText) {
      param = element;
      tokenPos = position();
      tokenText = nullptr;
      enter(element->next);
      return tknParam;
    }
    int token = text != nullptr ? scanText() : tknPieceEnd;
    if (token != tknPieceEnd) return token;
    enter(element->next);
  }
  tokenPos = position();
  tokenText = nullptr;
  return tknEof;
}

// tokenPos and tokenText are set for each token after leading white space is skipped. lineStart
// follows newlines so that position() can place errors.
int dbQueryCompiler::scanText() {
  while (true) {
    while (isSpace(text[pos])) {
      if (text[pos] == '\n') lineStart = pos + 1;
      pos++;
    }
    tokenPos = position();
    tokenText = text + pos;
    char c = text[pos];
    if (c == '\0') return tknPieceEnd;
    pos++;
    switch (c) {
      case '(': return tknLpar;
      case ')': return tknRpar;
      case '[': return tknLbr;
      case ']': return tknRbr;
      case '.': return tknDot;
      case ',': return tknComma;
      case '^': return tknPower;
      case ':': return tknCol;
      case '+': return tknAdd;
      case '*': return tknMul;
      case '/': return tknDiv;
      case '=': return tknEq;
      case '-':
        if (text[pos] != '-') return tknSub;
        while (text[pos] != '\0' && text[pos] != '\n') pos++;  // a comment
        continue;
      case '|':
        // "||" is read as the same token as '+', so arithmetic() turns it into Concat when both
        // sides are strings.
        if (text[pos] != '|') error("Invalid token '|'");
        pos++;
        return tknAdd;
      case '!':
        if (text[pos] != '=') error("Invalid token '!'");
        pos++;
        return tknNe;
      case '<':
        // Both "<>" and "!=" give tknNe.
        if (text[pos] == '>') return pos++, tknNe;
        if (text[pos] == '=') return pos++, tknLe;
        return tknLt;
      case '>':
        if (text[pos] == '=') return pos++, tknGe;
        return tknGt;
      case '\'':
        return scanString();
      default:
        if (isDigit(c)) return scanNumber();
        if (isNameStart(c)) return scanName();
        error("Invalid symbol");
    }
  }
}

// Reads up to the closing quote, with the opening quote already consumed. A doubled quote adds one
// quote to the value, so 'it''s' gives it's. A newline inside the literal still moves lineStart.
int dbQueryCompiler::scanString() {
  svalue.clear();
  while (true) {
    char c = text[pos];
    if (c == '\0') error("Unterminated character constant");
    pos++;
    if (c == '\'') {
      if (text[pos] != '\'') return tknSconst;
      pos++;  // two quotes stand for one
    } else if (c == '\n') {
      lineStart = pos;
    }
    // Limits the value to kMaxLiteral characters.
    if (svalue.size() == kMaxLiteral) error("String constant too long");
    svalue.push_back(c);
  }
}

int dbQueryCompiler::scanNumber() {
  // The first digit was consumed by scanText(), so start points one character back.
  const char* start = text + pos - 1;
  while (isDigit(text[pos])) pos++;
  char c = text[pos];
  char* end = nullptr;
  // Cleared so that only an ERANGE set by the strtoll() call below is noticed.
  errno = 0;
  if (c == '.' || c == 'e' || c == 'E') {
    // Read as the C library reads reals: beyond the range of a double the
    // value is infinite (or zero), which is a value like any other.
    fvalue = std::strtod(start, &end);
    if (end == start) error("Bad floating point constant");
    pos = static_cast<size_t>(end - text);
    return tknFconst;
  }
  size_t digits = static_cast<size_t>(text + pos - start);
  // Nine decimal digits are at most 999999999, which cannot overflow, so they are summed directly.
  // A longer run such as 12345678901 goes through strtoll(), which reports overflow with ERANGE.
  if (digits <= 9) {
    ivalue = 0;
    for (const char* p = start; p < text + pos; p++) ivalue = ivalue * 10 + (*p - '0');
  } else {
    ivalue = std::strtoll(start, &end, 10);
    if (errno == ERANGE) error("Bad integer constant");
  }
  return tknIconst;
}

int dbQueryCompiler::scanName() {
  size_t start = pos - 1;
  while (isNameChar(text[pos])) pos++;
  if (pos - start > kMaxLiteral) error("Name too long");
  // The name is held in svalue, and name points into that buffer, so it is valid only until the
  // next string or name is scanned.
  svalue.assign(text + start, pos - start);
  name = svalue.c_str();
  return dbSymbolTable::add(name, dbSymbolTable::Identifier, true);
}

// ---------------------------------------------------------------------------
// Grammar.

dbExprNode* dbQueryCompiler::disjunction() {
  // Right-recursive, so "a OR b OR c" builds Or(a, Or(b, c)).
  Nesting level(*this);
  dbExprNode* left = conjunction();
  if (lex != tknOr) return left;
  int at = tokenPos;
  next();
  dbExprNode* right = disjunction();
  // Two boolean sides give a logical OR. Two integer sides give BitOrInt, so OR on integers works
  // bitwise.
  return logical(Or, BitOrInt, left, right, "Bad operands for OR operator", at);
}

dbExprNode* dbQueryCompiler::conjunction() {
  Nesting level(*this);
  dbExprNode* left = comparison();
  if (lex != tknAnd) return left;
  int at = tokenPos;
  next();
  dbExprNode* right = conjunction();
  return logical(And, BitAndInt, left, right, "Bad operands for AND operator", at);
}

// Two boolean operands give the logical opcode and two integer operands the bitwise one. Any other
// pairing is an error reported at the operator's position.
dbExprNode* dbQueryCompiler::logical(int cop, int bitCop, dbExprNode* left, dbExprNode* right, const char* message,
                                     int at) {
  if (left->type == exprBoolean && right->type == exprBoolean) return node(cop, left, right);
  if (isInteger(left) && isInteger(right)) return node(bitCop, left, right);
  error(message, at);
}

// At most one relation is parsed at this level. In "a = b = c" the second '=' is left for the
// callers.
dbExprNode* dbQueryCompiler::comparison() {
  dbExprNode* left = addition();
  int at = tokenPos;
  switch (lex) {
    case tknEq: case tknNe: case tknGt: case tknGe: case tknLt: case tknLe: {
      // The relation tokens follow the order of the relation opcodes, so rel is an offset from Eq.
      // For example tknGe gives 3, and for integers the opcode becomes EqInt + 3.
      int rel = lex - tknEq;
      next();
      return relation(rel, left, addition(), at);
    }
    case tknLike:
      next();
      return like(left, at);
    case tknBetween:
      next();
      return between(left, at);
    case tknIn:
      next();
      return in(left, at);
    case tknIs:
      next();
      return isNull(left, at);
    case tknNot:
      next();
      // "x NOT LIKE p", "NOT BETWEEN" and "NOT IN" become a Not node over the positive test.
      switch (lex) {
        case tknLike: next(); return node(Not, like(left, at));
        case tknBetween: next(); return node(Not, between(left, at));
        case tknIn: next(); return node(Not, in(left, at));
        default: error("LIKE, BETWEEN or IN expected");
      }
    default:
      return left;
  }
}

// Left-associative, so "a - b - c" is (a - b) - c.
dbExprNode* dbQueryCompiler::addition() {
  dbExprNode* left = multiplication();
  while (lex == tknAdd || lex == tknSub) {
    int op = lex, at = tokenPos;
    next();
    left = arithmetic(op, left, multiplication(), at);
  }
  return left;
}

dbExprNode* dbQueryCompiler::multiplication() {
  dbExprNode* left = power();
  while (lex == tknMul || lex == tknDiv) {
    int op = lex, at = tokenPos;
    next();
    left = arithmetic(op, left, power(), at);
  }
  return left;
}

// Right-recursive, so "2^3^2" is 2^(3^2).
dbExprNode* dbQueryCompiler::power() {
  Nesting level(*this);
  dbExprNode* left = term();
  if (lex != tknPower) return left;
  int at = tokenPos;
  next();
  return arithmetic(tknPower, left, power(), at);
}

dbExprNode* dbQueryCompiler::term() {
  Nesting level(*this);
  int at = tokenPos;
  switch (lex) {
    case tknIdent: return identifierTerm();
    case tknLpar: return listTerm();
    case tknIconst: {
      dbExprNode* n = node(ConstInteger);
      n->ivalue = ivalue;
      next();
      return n;
    }
    case tknFconst: {
      dbExprNode* n = node(ConstReal);
      n->fvalue = fvalue;
      next();
      return n;
    }
    case tknSconst: {
      dbExprNode* n = stringConstant();
      next();
      return postfix(n, nullptr, nullptr);
    }
    // A leading '+' is rejected, unlike a leading '-'.
    case tknAdd: error("Using of unary plus operator has no sence", at);
    case tknSub: return negation();
    case tknNot: return complement();
    // Each of these keywords is consumed first, and then its node is built.
    case tknNull: return next(), node(NullReference);
    case tknTrue: return next(), node(ConstTrue);
    case tknFalse: return next(), node(ConstFalse);
    // postfix() receives this table, so "current.x" and "first.x" can select fields of the record.
    case tknFirst: return next(), postfix(node(FirstRecord), nullptr, table);
    case tknLast: return next(), postfix(node(LastRecord), nullptr, table);
    case tknCurrent: return next(), postfix(node(CurrentRecord), nullptr, table);
    case tknParam: {
      const dbQueryElement* e = param;
      // The element kind is mapped onto the parameter opcodes: kind 1 gives ParamBool, kind 2 the
      // next parameter opcode, and so on. var keeps the bound variable's address.
      dbExprNode* n = node(static_cast<int>(e->kind) + (ParamBool - 1));
      n->var = const_cast<void*>(e->ptr);
      next();
      return postfix(n, nullptr, e->ref);
    }
    case tknExists: return existsTerm();
    case tknLength: case tknLower: case tknUpper: case tknAbs: case tknInteger: case tknReal: case tknString:
      return functionTerm(lex);
    // These tokens are not consumed. They yield a Void operand so that a query can consist only of
    // START FROM or ORDER BY.
    case tknStart: case tknOrder: case tknEof: return node(Void);
    default: error("operand expected", at);
  }
}

dbExprNode* dbQueryCompiler::stringConstant() {
  dbExprNode* n = node(ConstString);
  // The length counts the terminating zero, so 'ab' stores len 3.
  n->svalue.len = svalue.size() + 1;
  n->svalue.chars = dbDuplicateConstant(svalue.c_str(), n->svalue.len);
  return n;
}

dbExprNode* dbQueryCompiler::identifierTerm() {
  const char* id = name;
  int at = tokenPos;
  next();
  // Free variables are searched from the innermost EXISTS outward, so an inner binding shadows an
  // outer one of the same name. The comparison is by pointer, so it matches only when both names
  // are the same stored string.
  for (int i = nFreeVars - 1; i >= 0; i--) {
    if (freeVars[i].name == id) {
      freeVars[i].used = true;
      dbExprNode* n = node(FreeVar);
      // offs records the binding level of the EXISTS that introduced the variable.
      n->offs = static_cast<uint16_t>(i);
      return postfix(n, nullptr, nullptr);
    }
  }
  // A name that is not a bound variable must be a field of the compiled table.
  dbFieldDescriptor* field = table->findSymbol(id);
  if (field == nullptr) error("Field not found", at);
  return postfix(loadField(field, nullptr), field, nullptr);
}

dbExprNode* dbQueryCompiler::listTerm() {
  next();
  // A single parenthesised expression comes back as itself, with no List node around it.
  std::vector<dbExprNode*> items{disjunction()};
  while (lex == tknComma) {
    next();
    items.push_back(disjunction());
  }
  if (lex != tknRpar) error("')' expected");
  next();
  // (a, b, c) is List(a, List(b, c)).
  dbExprNode* list = items.back();
  // Builds from the end. For three items, i takes the values 1 and then 0.
  for (size_t i = items.size() - 1; i-- > 0;) list = node(List, items[i], list);
  return list;
}

dbExprNode* dbQueryCompiler::negation() {
  int at = tokenPos;
  next();
  // Only a term is negated, so "-2^2" first folds to the constant -2 and power() then squares it,
  // giving 4.
  dbExprNode* operand = term();
  if (operand->cop == ConstInteger) {
    // Computed in unsigned arithmetic so that negating the most negative value yields that same
    // value rather than a signed overflow.
    operand->ivalue = static_cast<db_int8>(0 - static_cast<db_nat8>(operand->ivalue));
    return operand;
  }
  if (operand->cop == ConstReal) {
    operand->fvalue = -operand->fvalue;
    return operand;
  }
  if (isInteger(operand)) return node(NegInt, operand);
  if (isReal(operand)) return node(NegReal, operand);
  error("Unary minus can be applied only to integer or real expressions", at);
}

dbExprNode* dbQueryCompiler::complement() {
  int at = tokenPos;
  next();
  // NOT binds looser than relations, so "NOT a = b" is Not(a = b). An integer constant is folded
  // in place, so "NOT 0" becomes -1.
  dbExprNode* operand = comparison();
  if (operand->cop == ConstInteger) {
    operand->ivalue = ~operand->ivalue;
    return operand;
  }
  if (isInteger(operand)) return node(BitNotInt, operand);
  if (operand->type == exprBoolean) return node(Not, operand);
  error("NOT operator can be applied only to integer or boolean expressions", at);
}

// Parses "exists v: body". The binding of v lasts only while body is parsed. body is a single
// term, so a compound condition needs parentheses.
dbExprNode* dbQueryCompiler::existsTerm() {
  int at = tokenPos;
  next();
  if (lex != tknIdent) error("Free variable name expected");
  const char* var = name;
  next();
  if (lex != tknCol) error("':' expected");
  if (nFreeVars == kMaxFreeVars) error("Too many nested EXISTS clauses\n", at);
  int level = nFreeVars++;
  freeVars[level] = {var, false};
  next();
  dbExprNode* body = term();
  assert(nFreeVars == level + 1 && "engine286/src/compiler: exists binding stack");
  bool used = freeVars[level].used;
  nFreeVars = level;
  if (body->type != exprBoolean) error("Expresion in EXISTS clause should be of boolean type", at);
  // When body never refers to v, the quantifier adds nothing and only the body is kept.
  if (!used) return body;
  dbExprNode* n = node(Exists, body);
  n->offs = static_cast<uint16_t>(level);
  return n;
}

dbExprNode* dbQueryCompiler::functionTerm(int function) {
  int at = tokenPos;
  next();
  // The argument is a single term, so "length x + 1" is length(x) + 1.
  dbExprNode* arg = term();
  int cop = Void;
  const char* message = nullptr;
  switch (function) {
    case tknLength:
      // Each case leaves cop as Void when the argument type does not fit, and the matching message
      // is then reported.
      cop = arg->type == exprArray ? ArrayLength : isString(arg) ? StringLength : Void;
      message = "LENGTH function is defined only for arrays and strings";
      break;
    case tknLower:
      cop = isString(arg) ? Lower : Void;
      message = "LOWER function can be applied only to string argument";
      break;
    case tknUpper:
      cop = isString(arg) ? Upper : Void;
      message = "UPPER function can be applied only to string argument";
      break;
    case tknAbs:
      cop = isInteger(arg) ? AbsInt : isReal(arg) ? AbsReal : Void;
      message = "ABS function can be applied only to integer or real expression";
      break;
    case tknInteger:
      cop = isReal(arg) ? RealToInt : Void;
      message = "INTEGER function can be applied only to expression of real type";
      break;
    case tknReal:
      cop = isInteger(arg) ? IntToReal : Void;
      message = "REAL function can be applied only to expression of integer type";
      break;
    case tknString:
      cop = isInteger(arg) ? IntToString : isReal(arg) ? RealToString : Void;
      message = "STRING function can be applied only to integer or real expression";
      break;
  }
  if (cop == Void) error(message, at);
  // The result may be followed by an index or a selection, as any other operand can.
  return postfix(node(cop, arg), nullptr, nullptr);
}

// ---------------------------------------------------------------------------
// Fields, indexing and member selection.

dbExprNode* dbQueryCompiler::loadField(dbFieldDescriptor* field, dbExprNode* base) {
  // A structure field makes no node. The base, which is null at top level, is passed on, and
  // postfix() then requires a '.' after it.
  if (field->type == dbField::tpStructure) return base;  // only sets where the next '.' looks
  int self = base == nullptr ? SelfFieldBool : BaseFieldBool;
  // The Self and Base field opcodes are laid out in field-type order starting at their Bool
  // opcode, with raw binary placed separately. Without a base the field is read from the current
  // record itself.
  int cop = field->type == dbField::tpRawBinary ? self + (SelfFieldRawBinary - SelfFieldBool) : self + field->type;
  assert(field->type <= dbField::tpMethodReference || field->type == dbField::tpRawBinary);
  dbExprNode* n = node(cop, base);
  n->ref.field = field;
  n->offs = static_cast<uint16_t>(field->dbsOffs);
  return n;
}

// refTable tracks the table that a reference operand points into, so a following '.' can find the
// field there.
dbExprNode* dbQueryCompiler::postfix(dbExprNode* expr, dbFieldDescriptor* field, dbTableDescriptor* refTable) {
  if (field != nullptr && field->type == dbField::tpReference) refTable = field->refTable;
  while (true) {
    bool structure = field != nullptr && field->type == dbField::tpStructure;
    int at = tokenPos;
    if (lex == tknDot) {
      expr = member(expr, field, refTable, at);
    } else if (structure) {
      error("'.' expected");
    } else if (lex == tknLbr) {
      expr = index(expr, field, refTable, at);
    } else {
      return expr;
    }
  }
}

dbExprNode* dbQueryCompiler::index(dbExprNode* expr, dbFieldDescriptor*& field, dbTableDescriptor*& refTable,
                                   int at) {
  // Strings can be indexed as well as arrays.
  if (expr->type != exprArray && !isString(expr)) error("Index can be applied only to arrays", at);
  next();
  dbExprNode* subscript = disjunction();
  if (lex != tknRbr) error("']' expected");
  next();
  // An EXISTS variable is also accepted as a subscript.
  if (!isInteger(subscript) && subscript->type != exprFreeVar) error("Index should have integer type", at);
  if (isString(expr)) {
    field = nullptr;
    // Indexing a string yields a character code, which has no field descriptor.
    return node(CharCode, expr, subscript);
  }
  dbFieldDescriptor* element = field != nullptr ? field->components : nullptr;
  dbExprNode* address = node(ElementAddress, expr, subscript);
  // offs is the element size used to step through the array. An array parameter has no descriptor
  // and holds elements of sizeof(oid_t).
  address->offs = static_cast<uint16_t>(element != nullptr ? element->dbsSize : sizeof(oid_t));
  field = element;
  if (element == nullptr) {
    // An array parameter holds references to the element's table.
    return node(BaseFieldReference, address);
  }
  if (element->type == dbField::tpReference) refTable = element->refTable;
  return loadField(element, address);
}

dbExprNode* dbQueryCompiler::member(dbExprNode* expr, dbFieldDescriptor*& field, dbTableDescriptor*& refTable,
                                    int at) {
  next();
  if (lex != tknIdent) error("identifier expected");
  int nameAt = tokenPos;
  dbFieldDescriptor* found;
  // A structure member is looked up among its components, with no dereference. A reference member
  // needs a Deref of the reference and a lookup in the table it points to.
  if (field != nullptr && field->type == dbField::tpStructure) {
    found = field->components->findSymbol(name);
    if (found == nullptr) error("Field not found", nameAt);
  } else {
    if (expr == nullptr || expr->type != exprReference) error("Left operand of '.' should be structure or reference", at);
    found = refTable != nullptr ? refTable->findSymbol(name) : nullptr;
    if (found == nullptr) error("Field not found", nameAt);
    expr = node(Deref, expr);
  }
  next();
  field = found;
  // Only a reference member passes a target table on to the next '.'.
  refTable = found->type == dbField::tpReference ? found->refTable : nullptr;
  return loadField(found, expr);
}

// ---------------------------------------------------------------------------
// Type rules.

dbExprNode* dbQueryCompiler::widen(dbExprNode* expr) {
  // Non-integers come back unchanged. An integer constant is turned into a real constant in place,
  // and any other integer is wrapped in IntToReal.
  if (!isInteger(expr)) return expr;
  if (expr->cop == ConstInteger) {
    expr->fvalue = static_cast<real8>(expr->ivalue);
    expr->cop = ConstReal;
    expr->type = exprReal;
    return expr;
  }
  return node(IntToReal, expr);
}

dbExprNode* dbQueryCompiler::arithmetic(int op, dbExprNode* left, dbExprNode* right, int at) {
  static const char* const kNeither = "operands of arithmentic operator should be of integer or real type";
  if (op == tknPower) {
    if (isInteger(left) && isInteger(right)) return node(PowInt, left, right);
    if (isReal(left) && isInteger(right)) return node(PowRealInt, left, right);
    // Any numeric base raised to a real power uses PowReal, with an integer base widened first.
    if (isNumeric(left) && isReal(right)) return node(PowReal, widen(left), right);
    error(kNeither, at);
  }
  // k offsets from AddInt or AddReal in the order Add, Sub, Mul, Div, so '*' gives k = 2.
  int k = op == tknAdd ? 0 : op == tknSub ? 1 : op == tknMul ? 2 : 3;
  if (isReal(left) || isReal(right)) {
    if (!isNumeric(left)) error("operands of arithmetic operators should be of integer or real type", at);
    if (!isNumeric(right)) error("operands of arithmetic operator should be of integer or real type", at);
    // Mixed numeric operands are widened, so "1 + 2.5" is AddReal(1.0, 2.5).
    return node(AddReal + k, widen(left), widen(right));
  }
  if (isInteger(left) && isInteger(right)) return node(AddInt + k, left, right);
  if (isString(left) && isString(right)) {
    // String '+', including "||", concatenates. '*' and '/' on strings fall through to the generic
    // error.
    if (op == tknAdd) return node(Concat, left, right);
    if (op == tknSub) error("Operation - is not defined for strings", at);
  }
  error(kNeither, at);
}

// Real comparisons widen both sides. Reference comparisons convert either integer side with
// IntToRef.
dbExprNode* dbQueryCompiler::comparisonNode(int cop, Family family, dbExprNode* left, dbExprNode* right) {
  if (family == Family::Real) {
    left = widen(left);
    right = widen(right);
  } else if (family == Family::Ref) {
    if (isInteger(left)) left = node(IntToRef, left);
    if (isInteger(right)) right = node(IntToRef, right);
  }
  return node(cop, left, right);
}

dbExprNode* dbQueryCompiler::relation(int rel, dbExprNode* left, dbExprNode* right, int at) {
  Family family = familyOf(left, right);
  dbExprNode* cmp = nullptr;
  switch (family) {
    case Family::MixedNonNumeric:
      error("operands of relation operator should be of intger, real or string type", at);
    case Family::Ref:
      // rel values 0 and 1 are Eq and Ne. Higher values are ordering relations.
      if (rel > 1) error("References can be checked only for equality", at);
      break;
    case Family::Bool:
      if (rel > 1) error("Boolean variables can be checked only for equality", at);
      break;
    case Family::Binary:
      cmp = rawBinaryComparison(EqBinary + rel, left, right, nullptr, at);
      break;
    case Family::None:
      error("operands of relation operator should be of integer, real or string type", at);
    default:
      break;
  }
  // Every family without a node of its own gets its Eq opcode plus the relation offset.
  if (cmp == nullptr) cmp = comparisonNode(firstOpcodeOf(family) + rel, family, left, right);
  if (isParameter(cmp->operand[0])) {
    // Keep the field on the left, where the index search looks for it.
    std::swap(cmp->operand[0], cmp->operand[1]);
    cmp->cop = static_cast<uint8_t>(dbMirrorOpcode(cmp->cop));
  }
  return cmp;
}

dbExprNode* dbQueryCompiler::rawBinaryComparison(int cop, dbExprNode* left, dbExprNode* right, dbExprNode* third,
                                                 int at) {
  // For a BETWEEN with three operands only the tested value may supply the field. For a binary
  // relation either side may.
  const dbExprNode* fieldSide = isRawField(left) ? left : third == nullptr && isRawField(right) ? right : nullptr;
  if (fieldSide == nullptr) error("Operations with raw binary types should include at least one record field", at);
  dbExprNode* n = node(cop, left, right, third);
  // The byte size and the comparator come from that field's descriptor.
  n->offs = static_cast<uint16_t>(fieldSide->ref.field->dbsSize);
  n->comparator = fieldSide->ref.field->comparator;
  return n;
}

dbExprNode* dbQueryCompiler::between(dbExprNode* value, int at) {
  // The bounds are parsed at the addition level, so the AND between them is not read as a
  // conjunction.
  dbExprNode* low = addition();
  if (lex != tknAnd) error("AND expected");
  next();
  dbExprNode* high = addition();
  dbExprNode* all[3] = {value, low, high};
  auto every = [&all](auto predicate) { return std::all_of(all, all + 3, predicate); };
  // If any of the three operands is real, all must be numeric, and all are widened. For example "x
  // between 1 and 2.5" becomes BetweenReal.
  if (std::any_of(all, all + 3, isReal)) {
    if (!every(isNumeric)) error("operand of BETWEEN operator should be of integer, real or string type", at);
    return node(BetweenReal, widen(value), widen(low), widen(high));
  }
  if (every(isInteger)) return node(BetweenInt, value, low, high);
  if (every(isString)) return node(BetweenString, value, low, high);
  if (every([](const dbExprNode* n) { return n->type == exprRawBinary; })) {
    return rawBinaryComparison(BetweenBinary, value, low, high, at);
  }
  error("operands of BETWEEN operator should be of integer, real or string type", at);
}

dbExprNode* dbQueryCompiler::like(dbExprNode* value, int at) {
  dbExprNode* pattern = addition();
  if (!isString(value) || !isString(pattern)) error("operands of LIKE operator should be of string type", at);
  dbExprNode* escape = nullptr;
  if (lex == tknEscape) {
    next();
    if (lex != tknSconst) error("String literal espected after ESCAPE");
    // The escape has to be a string literal, not an expression.
    escape = stringConstant();
    next();
  }
  dbExprNode* match = node(escape != nullptr ? LikeEscape : Like, value, pattern, escape);
  // offs carries the query's like mode to the Like node.
  match->offs = query->likeMode();
  return match;
}

dbExprNode* dbQueryCompiler::isNull(dbExprNode* value, int at) {
  bool negated = false;
  // Accepts "IS NULL" and "IS NOT NULL". The negated form wraps IsNull in Not.
  if (lex == tknNot) {
    next();
    if (lex != tknNull) error("NULL expected");
    negated = true;
  } else if (lex != tknNull) {
    error("[NOT] NULL expected");
  }
  next();
  if (value->type != exprReference) error("IS [NOT] NULL predicate can be applied only to references", at);
  dbExprNode* test = node(IsNull, value);
  return negated ? node(Not, test) : test;
}

dbExprNode* dbQueryCompiler::in(dbExprNode* value, int at) {
  // A parenthesised list parses into a List node. A single "(s)" is just s, so a string right side
  // gives InString.
  dbExprNode* right = addition();
  switch (right->type) {
    case exprString:
      if (!isString(value)) error("Left operand of IN expression hasn't string type", at);
      return node(InString, value, right);
    case exprArray:
      return inArray(value, right, at);
    case exprList:
      return inList(value, right, at);
    default:
      error("List of expressions or array expected", at);
  }
}

dbExprNode* dbQueryCompiler::inArray(dbExprNode* value, dbExprNode* array, int at) {
  // An array parameter is treated as an array of references. A field array takes its element type
  // from the descriptor.
  bool parameter = isParameter(array);
  int element = parameter ? static_cast<int>(dbField::tpReference) : array->ref.field->components->type;
  bool matches = false;
  switch (element) {
    case dbField::tpBool: matches = value->type == exprBoolean; break;
    case dbField::tpInt1: case dbField::tpInt2: case dbField::tpInt4: case dbField::tpInt8:
      matches = isInteger(value);
      break;
    case dbField::tpReal4: case dbField::tpReal8: matches = isReal(value); break;
    case dbField::tpString: matches = isString(value); break;
    case dbField::tpReference:
      if (isInteger(value)) value = node(IntToRef, value);
      matches = value->type == exprReference;
      break;
    default: break;
  }
  if (!matches) error("Type of selective expression of IN operator doesn't match type of the array", at);
  // InArray opcodes follow field-type order from InArrayBool. The reference case may first have
  // converted an integer value with IntToRef.
  return node(InArrayBool + element, value, array);
}

dbExprNode* dbQueryCompiler::inList(dbExprNode* value, dbExprNode* list, int at) {
  std::vector<dbExprNode*> items;
  // Flattens the right-nested List chain. The last item is the final non-List operand.
  for (; list->cop == List; list = list->operand[1]) items.push_back(list->operand[0]);
  items.push_back(list);
  std::vector<dbExprNode*> tests;
  for (size_t i = 0; i < items.size(); i++) {
    // Each test gets its own copy of the left operand, so no node is shared between comparisons.
    // The original value node stays unused and is freed at the end.
    dbExprNode* x = copy(value);
    Family family = familyOf(x, items[i]);
    dbExprNode* test = nullptr;
    if (family == Family::Binary) {
      // Raw binary items compare only when a record field is on one of the sides.
      if (isRawField(x) || isRawField(items[i])) test = rawBinaryComparison(EqBinary, x, items[i], nullptr, at);
    } else if (firstOpcodeOf(family) != Void) {
      // Mixed items are handled one by one. For example "x in (1, 2.5)" gives EqInt for the first
      // item and EqReal with a widened copy of x for the second.
      test = comparisonNode(firstOpcodeOf(family), family, x, items[i]);
    }
    if (test == nullptr) {
      char message[96];
      std::snprintf(message, sizeof message, "Expression %d in right part of IN operator have incompatible type",
                    static_cast<int>(i + 1));
      // Items are numbered from 1 in the message.
      error(message, at);
    }
    tests.push_back(test);
  }
  dbExprNode* chain = tests.back();
  // The equalities are joined into a right-nested chain of Or nodes, in list order.
  for (size_t i = tests.size() - 1; i-- > 0;) chain = node(Or, tests[i], chain);
  return chain;
}

// ---------------------------------------------------------------------------
// START FROM, FOLLOW BY and ORDER BY.

void dbQueryCompiler::startFrom() {
  // Parses "START FROM FIRST | LAST | variable". A reference variable, or an array of references,
  // must refer to the compiled table, and root keeps its address.
  if (lex != tknStart) return;
  next();
  if (lex != tknFrom) error("FROM expected after START");
  next();
  switch (lex) {
    case tknFirst: query->startFrom = dbCompiledQuery::StartFirst; break;
    case tknLast: query->startFrom = dbCompiledQuery::StartLast; break;
    case tknParam:
      switch (param->kind) {
        case dbQueryElement::ElemReference:
          if (param->ref != table) error("Incompatiable type of reference variable");
          query->startFrom = dbCompiledQuery::StartRef;
          break;
        case dbQueryElement::ElemRefArray:
        case dbQueryElement::ElemRefArrayPtr:
          if (param->ref != table) error("Incompatiable type of array of reference variable");
          query->startFrom = param->kind == dbQueryElement::ElemRefArray ? dbCompiledQuery::StartRefArray
                                                                       : dbCompiledQuery::StartRefArrayPtr;
          break;
        default:
          error("Reference or array of reference variable expected");
      }
      query->root = param->ptr;
      break;
    default:
      error("FIRST, LAST or reference varaible expected");
  }
  next();
  // FOLLOW BY is accepted only after a START FROM.
  if (lex == tknFollow) followBy();
}

void dbQueryCompiler::followBy() {
  next();
  if (lex != tknBy) error("BY expected after FOLLOW");
  do {
    next();
    int at = tokenPos;
    dbFieldDescriptor* field = fieldPath();
    // A follow field must lead back into the same table, either as a single reference or as an
    // array of references.
    bool reference = field->type == dbField::tpReference && field->refTable == table;
    bool references = field->type == dbField::tpArray && field->components->type == dbField::tpReference &&
                      field->components->refTable == table;
    if (!reference && !references) error("Follow field should be of compatibale reference or array of reference type", at);
    auto item = std::make_unique<dbFollowItem>();
    item->field = field;
    // Items are pushed at the front, so "follow by a, b" leaves the list as b then a.
    item->next = std::move(query->follow);
    query->follow = std::move(item);
  } while (lex == tknComma);
}

// Descends through structure fields joined by '.' until it reaches a field that is not a
// structure, and returns that field.
dbFieldDescriptor* dbQueryCompiler::fieldPath() {
  if (lex != tknIdent) error("Field name expected");
  dbFieldDescriptor* field = table->findSymbol(name);
  while (true) {
    if (field == nullptr) error("Field not found");
    next();
    if (field->type != dbField::tpStructure) return field;
    if (lex != tknDot) error("'.' expected");
    next();
    if (lex != tknIdent) error("Field name expected");
    field = field->components->findSymbol(name);
  }
}

void dbQueryCompiler::orderBy() {
  if (lex != tknOrder) return;
  next();
  if (lex != tknBy) error("BY expected after ORDER");
  // Each item may begin with '('. The matching ')' is accepted after the optional ASC or DESC.
  int parentheses = 0;
  // tail always points at the empty link at the end, so order items keep the text order.
  std::unique_ptr<dbOrderItem>* tail = &query->order;
  do {
    next();
    if (lex == tknLpar) {
      parentheses++;
      next();
    }
    int at = tokenPos;
    dbExprNode* item = disjunction();
    bool ascent = true;
    if (lex == tknAsc) {
      next();
    } else if (lex == tknDesc) {
      ascent = false;
      next();
    }
    if (lex == tknRpar) {
      if (parentheses == 0) error("Unbalanced parentheses ");
      parentheses--;
      next();
    }
    *tail = orderItem(item, ascent, at);
    tail = &(*tail)->next;
  } while (lex == tknComma);
}

std::unique_ptr<dbOrderItem> dbQueryCompiler::orderItem(dbExprNode* item, bool ascent, int at) {
  auto order = std::make_unique<dbOrderItem>();
  order->table = table;
  order->ascent = ascent;
  // A plain field of the record orders through its descriptor alone. order->expr stays null, so
  // the node is not reached at release time.
  if (isSelfField(item)) {
    order->field = item->ref.field;  // the node itself is released as unused
  } else if (item->cop == ArrayLength && item->operand[0]->cop == SelfFieldArray) {
    order->field = item->operand[0]->ref.field;  // arrays order by their length
  } else {
    // Any other expression must have a scalar type, and it is then evaluated for each record.
    switch (item->type) {
      case exprInteger: case exprBoolean: case exprReal: case exprString: case exprReference: break;
      default: error("Expressions in ORDER BY part should have scalar type", at);
    }
    order->expr = item;
  }
  assert((order->field != nullptr || order->expr != nullptr) && "engine286/src/compiler: order item");
  return order;
}
