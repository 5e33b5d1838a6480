// The bytecode assembler: text to prototype trees.
//
// Assembly runs in two stages. The text is first parsed into plain C++
// records (one AsmFunction per .function block) and every label, nested
// function name and check is resolved there, so a malformed input is refused
// before the engine allocates anything. Only then are the engine's prototype
// records built, inside a protected run, with the main closure pushed first so
// that the tree under construction stays reachable for the collector.
#include "tools/kvasm/kvasm.h"

#include "engine/opcodes.h"
#include "engine/vm_internal.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <map>
#include <unordered_map>
#include <memory>

namespace {

// A refusal: the text line, the instruction as written there (empty when
// the line holds none, or when the message names it itself) and the rule
// that failed.
struct AsmError {
    // Counted from 1, as parse_program raises its counter before it reads a line.
    int line;
    std::string message;
    std::string instruction;
};

// Throws with no instruction text, so lexing and operand helpers need not know which instruction
// they serve. When the error passes through parse_instruction, that function adds the text; errors
// from directives and labels go out without it.
[[noreturn]] void fail(int line, const std::string& message) {
    throw AsmError{line, message, {}};
}

std::string error_text(const AsmError& e) {
    std::string text = "line " + std::to_string(e.line) + ": ";
    if (!e.instruction.empty()) text += e.instruction + ": ";
    return text + e.message;
}

// The deepest nesting of functions a chunk may have (the engine's reader
// and writer refuse more).
constexpr int kMaxNestedFunctions = KV_MAX_FUNCTION_NESTING;

struct Token {
    bool quoted; // a "string" literal (text holds the decoded bytes)
    std::string text;
};

// Operand kinds of the text form.
enum OperandKind { OPND_REG, OPND_RK, OPND_INT, OPND_CONST, OPND_JUMP, OPND_PROTO };

// n counts only for KV_TNUMBER and s only for KV_TSTRING; pool_constant and build_proto look at tt
// first and ignore the rest.
struct AsmConst {
    int tt; // KV_TNIL, KV_TNUMBER or KV_TSTRING
    double n;
    std::string s;
};

// One instruction before encoding. Which of a, b, c, bx and jkind count depends on the opcode's
// format, and encode reads just those. While target or proto_name is set, bx is a placeholder that
// finish_function replaces.
struct AsmInstr {
    int op;
    int line;
    int a = 0, b = 0, c = 0;
    int bx = 0; // Bx, or the jump offset of JMP / FOR_STEP / ITER_PREP
    // The kind field of a JMP, 0 to 3: written as its optional second operand, or set to
    // KV_JMP_GOSUB by the GOSUB mnemonic.
    int jkind = 0;
    std::string target;         // jump label still to resolve
    std::string proto_name;     // CLOSURE by name still to resolve
    std::vector<int> regs;      // register operands written explicitly
    std::vector<int> kexplicit; // k<n> constant indices written explicitly
    std::string text;           // the instruction as written, for messages
};

// For checks made after parsing, when the instruction is complete and carries its own line and
// text. Nothing further up has to add them.
[[noreturn]] void fail_at(const AsmInstr& in, const std::string& message) {
    throw AsmError{in.line, message, in.text};
}

// A local variable's name and the range of instruction indexes it covers. A position written as
// @name is kept in the label string and leaves its number at 0 until finish_function resolves it.
struct AsmLocal {
    std::string name;
    std::string start_label, end_label;
    int start = 0, end = 0;
    int line;
};

// Everything read between .function and .end. It is filled line by line, completed by
// finish_function and then only read by build_proto, which allocates each engine array from the
// final sizes here.
struct AsmFunction {
    std::string name;
    int line = 0;     // text line of .function
    int end_line = 0; // text line of .end
    bool has_source = false;
    std::string source;
    int params = 0;
    bool vararg = false;
    int registers = -1; // -1: computed
    int line_defined = 0;
    bool has_line_defined = false;
    std::vector<std::string> upvalue_names;
    int nups = -1; // -1: the number of .upvalue names
    std::vector<AsmLocal> locals;
    std::vector<AsmConst> constants;
    // Where each constant stands in constants, by its kind and bytes.
    std::unordered_map<std::string, int> constant_index;
    std::vector<AsmInstr> code;
    // Runs parallel to code: parse_instruction pushes one entry for each instruction, and
    // build_proto reads both by the same index.
    std::vector<int> lineinfo;
    // Set by .line. Without it build_proto allocates no line table, so a function that never names
    // a line carries no line info instead of a table of zeros.
    bool uses_line = false;
    int cur_line = 0;
    // Label name to the index of the instruction that follows it. A label just before .end maps to
    // the code size, one past the last instruction.
    std::map<std::string, int> labels;
    // Held by pointer, so a nested function keeps its address when this vector grows;
    // parse_program holds raw pointers to the functions still open.
    std::vector<std::unique_ptr<AsmFunction>> children;

    // An explicit .upvalues count wins over the number of names. With .upvalues 3 and two .upvalue
    // lines the count is 3, while the prototype's name table holds two entries.
    int upvalue_count() const { return nups >= 0 ? nups : int(upvalue_names.size()); }
};

// An entry of the .label directive. Its target is looked up among the main function's labels after
// the whole text is parsed, so the directive may stand before the label it names and outside any
// function.
struct TableLabel {
    std::string name;
    std::string target;
    int line;
};

struct Program {
    std::unique_ptr<AsmFunction> main;
    std::vector<TableLabel> table;
    std::vector<std::string>* warnings = nullptr; // collected when not null
};

// ---- Lexing ------------------------------------------------------------------------

int hex_digit(char ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
}

// Splits one text line into tokens; a ';' outside a string starts a comment.
std::vector<Token> tokenize(const std::string& text, int line) {
    std::vector<Token> out;
    size_t i = 0, n = text.size();
    while (i < n) {
        char ch = text[i];
        if (ch == ';') break;
        // A comma counts as white space, so "MOVE r1, r2" and "MOVE r1 r2" give the same tokens,
        // and repeated commas leave no empty operand.
        if (isspace(static_cast<unsigned char>(ch)) || ch == ',') {
            i++;
            continue;
        }
        if (ch == '"') {
            std::string s;
            i++;
            bool closed = false;
            while (i < n) {
                char d = text[i++];
                if (d == '"') {
                    closed = true;
                    break;
                }
                if (d != '\\') {
                    s += d;
                    continue;
                }
                // A backslash as the last character of the line leaves closed false, so the string
                // is refused below as unterminated.
                if (i >= n) break;
                char e = text[i++];
                switch (e) {
                case 'n': s += '\n'; break;
                case 't': s += '\t'; break;
                case 'r': s += '\r'; break;
                case '0': s += '\0'; break;
                case '\\': s += '\\'; break;
                case '"': s += '"'; break;
                case 'x': {
                    // Exactly two hex digits are required, and each index is checked against the
                    // end of the line first. For "\x41" the digits are 4 and 1, giving 4 * 16 + 1
                    // = 65, the letter A.
                    int h1 = i < n ? hex_digit(text[i]) : -1;
                    int h2 = i + 1 < n ? hex_digit(text[i + 1]) : -1;
                    if (h1 < 0 || h2 < 0) fail(line, "bad \\x escape in string");
                    s += char(h1 * 16 + h2);
                    i += 2;
                    break;
                }
                default: fail(line, std::string("unknown escape \\") + e + " in string");
                }
            }
            if (!closed) fail(line, "unterminated string");
            out.push_back({true, s});
            continue;
        }
        // The character here is none of the stop characters, so the word holds at least one
        // character and the outer loop moves on. A quote ends a bare word: k"abc" becomes two
        // tokens.
        size_t start = i;
        while (i < n && !isspace(static_cast<unsigned char>(text[i])) && text[i] != ',' &&
               text[i] != ';' && text[i] != '"')
            i++;
        out.push_back({false, text.substr(start, i - start)});
    }
    return out;
}

// The cast matters for bytes above 127: where char is signed they are negative, and tolower is
// undefined for negative values other than EOF.
std::string lower(std::string s) {
    for (char& ch : s)
        ch = char(tolower(static_cast<unsigned char>(ch)));
    return s;
}

// Parses a whole decimal or 0x integer (optionally negative) into *out.
bool parse_integer(const std::string& s, int64_t* out) {
    const char* p = s.data();
    const char* end = p + s.size();
    bool neg = false;
    if (p < end && *p == '-') {
        neg = true;
        p++;
    }
    int base = 10;
    // More than two characters must remain, so a bare "0x" is not taken as a prefix. It is then
    // read as decimal, stops at the x and is refused.
    if (end - p > 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        base = 16;
        p += 2;
    }
    // Catches the empty token and a lone minus sign.
    if (p == end) return false;
    uint64_t v = 0;
    auto r = std::from_chars(p, end, v, base);
    // The whole token must be consumed, and a second sign fails because an unsigned from_chars
    // accepts none. The bound of 2^40 keeps the negation within int64_t and lets parse_number turn
    // the result into a double without rounding.
    if (r.ec != std::errc() || r.ptr != end || v > (uint64_t(1) << 40)) return false;
    *out = neg ? -int64_t(v) : int64_t(v);
    return true;
}

// A number literal: an integer (decimal or 0x) or a decimal fraction.
bool parse_number(const std::string& s, double* out) {
    int64_t iv;
    // Integers are tried first because the floating-point reader below knows no 0x form. A decimal
    // integer above the bound of parse_integer still succeeds below: 2000000000000 is read as a
    // double. A hex one that large is refused.
    if (parse_integer(s, &iv)) {
        *out = double(iv);
        return true;
    }
    if (s.empty()) return false;
    char first = s[0] == '-' ? (s.size() > 1 ? s[1] : 0) : s[0];
    if (!(isdigit(static_cast<unsigned char>(first)) || first == '.')) return false; // no inf/nan
    double v;
    // from_chars does not depend on the locale, so the decimal point is a dot on every host.
    // Exponents are accepted, as in 1e3, and a token with characters left over, such as 1.5x, is
    // refused.
    auto r = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
    if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return false;
    *out = v;
    return true;
}

// "r12" -> 12; -1 when the token is no register.
int parse_prefixed(const Token& t, char prefix) {
    // The token's first letter is folded to lower case, so R12 is r12, and callers must pass a
    // lower-case prefix.
    if (t.quoted || t.text.size() < 2 || tolower(static_cast<unsigned char>(t.text[0])) != prefix)
        return -1;
    int64_t v;
    // parse_integer alone would let r-1 and r0x10 through, so plain digits are demanded first.
    for (size_t i = 1; i < t.text.size(); i++)
        if (!isdigit(static_cast<unsigned char>(t.text[i]))) return -1;
    // The bound only makes the cast to int fit. Callers apply the real limits, which is why r300
    // is reported as out of range and not as something other than a register.
    if (!parse_integer(t.text.substr(1), &v) || v > 1000000) return -1;
    return int(v);
}

// ---- Operand tables --------------------------------------------------------------------

struct OpSyntax {
    OperandKind kinds[3];
    int count;    // operands written
    int optional; // trailing operands that may be left out (default 0)
};

// The tables are static, so the returned reference stays valid. Here kinds says how a token is
// read: the first operand of EQ, LT and LE is a plain integer, not a register, although it goes
// into field A.
const OpSyntax& syntax_of(int op) {
    static const OpSyntax reg2{{OPND_REG, OPND_REG}, 2, 0};
    static const OpSyntax reg_const{{OPND_REG, OPND_CONST}, 2, 0};
    static const OpSyntax reg_int{{OPND_REG, OPND_INT}, 2, 0};
    static const OpSyntax reg_int_int{{OPND_REG, OPND_INT, OPND_INT}, 3, 0};
    static const OpSyntax reg_rk_rk{{OPND_REG, OPND_RK, OPND_RK}, 3, 0};
    static const OpSyntax reg_reg_rk{{OPND_REG, OPND_REG, OPND_RK}, 3, 0};
    static const OpSyntax reg3{{OPND_REG, OPND_REG, OPND_REG}, 3, 0};
    // The second operand is the jump kind; left out, jkind stays 0.
    static const OpSyntax jump{{OPND_JUMP, OPND_INT}, 2, 1};
    static const OpSyntax test{{OPND_INT, OPND_RK, OPND_RK}, 3, 0};
    static const OpSyntax reg_reg_int{{OPND_REG, OPND_REG, OPND_INT}, 3, 0};
    static const OpSyntax ret{{OPND_REG, OPND_INT, OPND_INT}, 3, 1};
    static const OpSyntax reg_jump{{OPND_REG, OPND_JUMP}, 2, 0};
    static const OpSyntax reg1{{OPND_REG}, 1, 0};
    static const OpSyntax closure{{OPND_REG, OPND_PROTO}, 2, 0};
    switch (op) {
    case OP_MOVE:
    case OP_LOAD_NIL:
    case OP_NEG:
    case OP_NOT:
    case OP_BNOT: return reg2;
    case OP_LOAD_CONST:
    case OP_GET_GLOBAL:
    case OP_SET_GLOBAL: return reg_const;
    case OP_GET_UPVALUE:
    case OP_SET_UPVALUE:
    case OP_SET_LIST:
    case OP_SET_LIST_TOP:
    case OP_ITER_STEP: return reg_int;
    case OP_LOAD_FLAG:
    case OP_NEW_TABLE:
    case OP_CALL:
    case OP_TAILCALL: return reg_int_int;
    case OP_RETURN: return ret;
    case OP_GET_FIELD:
    case OP_METHOD: return reg_reg_rk;
    case OP_SET_FIELD: return reg_rk_rk;
    case OP_CONCAT: return reg3;
    case OP_JMP: return jump;
    case OP_EQ:
    case OP_LT:
    case OP_LE: return test;
    case OP_TEST: return reg_reg_int;
    case OP_FOR_STEP:
    case OP_ITER_PREP: return reg_jump;
    case OP_CLOSE_UPVALUES: return reg1;
    case OP_CLOSURE: return closure;
    // An opcode with no case above also lands here and is read as a register and two
    // register-or-constant operands, so a new opcode of another shape needs its own case.
    default: return reg_rk_rk; // ADD .. POW
    }
}

// The GOSUB mnemonic is a JMP of the Gosub kind.
constexpr int kGosub = KV_NUM_OPCODES;

// Case does not matter. kGosub equals KV_NUM_OPCODES, so it cannot be mistaken for an opcode, but
// it must not be used as an index into the opcode tables; parse_instruction turns it into OP_JMP
// first.
int find_mnemonic(const std::string& word) {
    std::string up = word;
    for (char& ch : up)
        ch = char(toupper(static_cast<unsigned char>(ch)));
    if (up == "GOSUB") return kGosub;
    for (int op = 0; op < KV_NUM_OPCODES; op++)
        if (up == vm_opnames[op]) return op;
    return -1;
}

// ---- Parsing -----------------------------------------------------------------------------

// The index of a constant in the function's table, added at its end when it
// is new. Numbers are the same constant when their bits are (0 and -0 are
// two constants), strings when their bytes are.
int pool_constant(AsmFunction& f, const AsmConst& k) {
    // The key starts with the kind byte, so a number and a string made of the same eight bytes
    // stay two constants. For nil the kind byte is the whole key, so a function has at most one
    // pooled nil.
    std::string key(1, char(k.tt));
    if (k.tt == KV_TNUMBER) key.append(reinterpret_cast<const char*>(&k.n), sizeof k.n);
    if (k.tt == KV_TSTRING) key += k.s;
    // The index offered is the table's present size. When the key exists, emplace keeps the old
    // entry, so pushing only when added is what keeps the map and the vector in step.
    const auto [at, added] = f.constant_index.emplace(std::move(key), int(f.constants.size()));
    if (added) f.constants.push_back(k);
    return at->second;
}

// A literal constant operand ("text", a number, nil), or k<n>; returns its index.
int constant_operand(AsmFunction& f, AsmInstr& in, const Token& t, int line) {
    // A quoted token is a string whatever it spells, so "k3" and "nil" in quotes are text and not
    // an index or the nil constant.
    if (t.quoted) return pool_constant(f, {KV_TSTRING, 0, t.text});
    int k = parse_prefixed(t, 'k');
    if (k >= 0) {
        // The index may name a constant that a later instruction adds, so it is only recorded
        // here. finish_function compares it with the final table size, unless the raw option is
        // set.
        in.kexplicit.push_back(k);
        return k;
    }
    if (lower(t.text) == "nil") return pool_constant(f, {KV_TNIL, 0, {}});
    double n;
    if (parse_number(t.text, &n)) return pool_constant(f, {KV_TNUMBER, n, {}});
    fail(line, "constant expected, got '" + t.text + "'");
}

// Accepts lo to hi inclusive. Callers pass bounds that fit an int, which makes the final cast
// lossless.
int int_operand(const Token& t, int line, int64_t lo, int64_t hi) {
    int64_t v;
    if (t.quoted || !parse_integer(t.text, &v))
        fail(line, "integer expected, got '" + t.text + "'");
    if (v < lo || v > hi) fail(line, "value " + t.text + " out of range");
    return int(v);
}

// Besides returning the number it records it in in.regs, from which finish_function works out the
// register count and checks it. A register read without going through here would be missed by
// both.
int reg_operand(AsmInstr& in, const Token& t, int line) {
    int r = parse_prefixed(t, 'r');
    if (r < 0) fail(line, "register expected, got '" + t.text + "'");
    if (r > 255) fail(line, "register r" + std::to_string(r) + " out of range");
    in.regs.push_back(r);
    return r;
}

// Fills field value *out from one operand token.
void parse_operand(AsmFunction& f, AsmInstr& in, OperandKind kind, const Token& t, int line,
                   int* out, int field_max) {
    switch (kind) {
    case OPND_REG: *out = reg_operand(in, t, line); break;
    case OPND_INT: *out = int_operand(t, line, 0, field_max); break;
    case OPND_RK: {
        // A register is tried first; any other token must be a constant. The field has nine bits,
        // with values from KV_RK_BASE up standing for constants, so a constant pooled too late to
        // fit is refused. It can still be loaded into a register with LOAD_CONST.
        int r = parse_prefixed(t, 'r');
        if (r >= 0) {
            *out = reg_operand(in, t, line);
            break;
        }
        int k = constant_operand(f, in, t, line);
        if (KV_RK_BASE + k > 511)
            fail(line, "constant index " + std::to_string(k) + " out of reach");
        *out = KV_RK_BASE + k;
        break;
    }
    case OPND_CONST: {
        int k = constant_operand(f, in, t, line);
        if (k > KV_MAXARG_BX) fail(line, "constant index " + std::to_string(k) + " out of reach");
        *out = k;
        break;
    }
    case OPND_JUMP:
        if (!t.quoted && t.text.size() > 1 && t.text[0] == '@') {
            // The label may be defined further down, so only its name is kept. A plain integer is
            // taken as the offset itself, counted from the instruction after the jump.
            in.target = t.text.substr(1);
        } else {
            *out = int_operand(t, line, -KV_JBIAS, KV_JBIAS);
        }
        break;
    case OPND_PROTO:
        // An unquoted integer is an index into the nested functions, any other token a name; "3"
        // in quotes is the function named 3. Whether the index exists is checked at .end, since
        // nested functions may follow the CLOSURE.
        if (int64_t v; !t.quoted && parse_integer(t.text, &v)) {
            if (v < 0 || v > KV_MAXARG_BX) fail(line, "nested function index out of range");
            *out = int(v);
        } else {
            in.proto_name = t.text;
        }
        break;
    }
}

// The tokens of an instruction as text again: its mnemonic and operands, a
// string with its quotes and escapes.
std::string instruction_text(const std::vector<Token>& toks, size_t first) {
    // Commas, comments and spacing are lost, and control bytes other than the newline are copied
    // as they are, so the result serves messages and is not meant to be assembled again.
    std::string text;
    for (size_t i = first; i < toks.size(); i++) {
        if (i > first) text += ' ';
        if (!toks[i].quoted) {
            text += toks[i].text;
            continue;
        }
        text += '"';
        for (char ch : toks[i].text) {
            if (ch == '"' || ch == '\\') text += '\\';
            if (ch == '\n')
                text += "\\n";
            else
                text += ch;
        }
        text += '"';
    }
    return text;
}

void parse_operands(AsmFunction& f, AsmInstr& in, const std::vector<Token>& toks, size_t first,
                    int line);

void parse_instruction(AsmFunction& f, const std::vector<Token>& toks, size_t first, int line) {
    const std::string& word = toks[first].text;
    int op = toks[first].quoted ? -1 : find_mnemonic(word);
    if (op < 0) fail(line, "unknown mnemonic '" + word + "'");
    AsmInstr in;
    in.line = line;
    in.text = instruction_text(toks, first);
    try {
        in.op = op == kGosub ? OP_JMP : op;
        if (op == kGosub) in.jkind = KV_JMP_GOSUB;
        parse_operands(f, in, toks, first, line);
    } catch (AsmError& e) {
        // The error is caught by reference, so the text is added to the object that the bare throw
        // passes on. An instruction already set is kept.
        if (e.instruction.empty()) e.instruction = in.text;
        throw;
    }
    // Reached only when all operands were accepted. Code and line info grow together here, which
    // keeps their indexes equal.
    f.code.push_back(in);
    f.lineinfo.push_back(f.cur_line);
}

void parse_operands(AsmFunction& f, AsmInstr& in, const std::vector<Token>& toks, size_t first,
                    int line) {
    // in.op already says OP_JMP for a GOSUB, so the kind is what tells them apart here. GOSUB
    // takes the target alone, because its kind is fixed.
    const int op = in.jkind == KV_JMP_GOSUB ? kGosub : in.op;
    // The two arms yield a temporary copy, whose life the const reference extends to the end of
    // the function.
    const OpSyntax& syn = op == kGosub ? OpSyntax{{OPND_JUMP}, 1, 0} : syntax_of(in.op);
    size_t given = toks.size() - first - 1;
    if (given > size_t(syn.count) || given < size_t(syn.count - syn.optional))
        fail(line, "takes " + std::to_string(syn.count) + " operands");
    // The low two bits of the mode give the instruction format; encode selects on the same bits,
    // so fields filled here are the ones it reads.
    int fmt = vm_opmodes[in.op] & 3;
    for (size_t i = 0; i < given; i++) {
        const Token& t = toks[first + 1 + i];
        int* field;
        int field_max = 511;
        if (fmt == KV_FMT_ABC) {
            // ITER_STEP is written with two operands, but its second one belongs in C. B stays 0,
            // and implied_register counts from C.
            if (in.op == OP_ITER_STEP && i == 1)
                field = &in.c;
            else
                field = i == 0 ? &in.a : i == 1 ? &in.b : &in.c;
            if (i == 0) field_max = 255;
        } else if (fmt == KV_FMT_J) {
            // field_max limits only the kind; the offset is held to KV_JBIAS either way by
            // parse_operand.
            field = i == 0 ? &in.bx : &in.jkind;
            field_max = 3;
        } else {
            field = i == 0 ? &in.a : &in.bx;
            field_max = i == 0 ? 255 : KV_MAXARG_BX;
        }
        parse_operand(f, in, syn.kinds[i], t, line, field, field_max);
    }
}

// Resolves "@name" or an integer to an instruction index of f.
int resolve_position(const AsmFunction& f, const std::string& label, int line) {
    auto it = f.labels.find(label);
    if (it == f.labels.end()) fail(line, "undefined label @" + label);
    return it->second;
}

// For @name it fills *label and returns 0 as a placeholder. A number is taken as an absolute
// instruction index, unlike the relative offset of a jump.
int position_operand(const Token& t, std::string* label, int line) {
    if (!t.quoted && t.text.size() > 1 && t.text[0] == '@') {
        *label = t.text.substr(1);
        return 0;
    }
    return int_operand(t, line, 0, INT32_MAX);
}

// Highest register an instruction touches through its counts (the call
// arguments and results, loop registers, list stores), or -1.
int implied_register(const AsmInstr& in) {
    // These registers are not written in the text, so in.regs lacks them. Without them a computed
    // register count could be too small for a call's arguments or results.
    int top = -1;
    switch (in.op) {
    case OP_CALL:
    case OP_TAILCALL:
        // For CALL r4, 3, 3 the call uses r4 to r6 (4 + 3 - 1) and its results end at r5 (4 + 3 -
        // 2), so the answer is 6. A count of 0 is open, so it adds nothing.
        if (in.b != 0) top = std::max(top, in.a + in.b - 1);
        if (in.c >= 2) top = std::max(top, in.a + in.c - 2);
        break;
    case OP_RETURN:
        if (in.c != 1 && in.b >= 2) top = in.a + in.b - 2;
        break;
    // For SET_LIST r5, 34 the remainder is 2, so the highest register is 5 + 2 + 1 = 8.
    case OP_SET_LIST: top = in.a + (in.bx % 32) + 1; break;
    case OP_METHOD: top = in.a + 1; break;
    case OP_FOR_STEP: top = in.a + 2; break;
    case OP_ITER_PREP: top = in.a + 1; break;
    case OP_ITER_STEP: top = in.a + in.c + 5; break;
    case OP_EQ:
    case OP_LT:
    case OP_LE: top = in.a; break; // the verifier holds A below the register count too
    default: break;
    }
    return top;
}

// ---- The register rule --------------------------------------------------------------------

// The registers one instruction reads, the range it writes, and whether the
// straight run of code ends with it (a jump, a test, a return, a loop step,
// or an instruction whose effects this check does not follow).
struct RegisterUse {
    std::vector<int> reads;
    // The defaults describe an empty range: last lies below first, so an instruction that writes
    // nothing needs no flag.
    int write_first = 0, write_last = -1;
    bool ends_run = false;
};

// Values from KV_RK_BASE up are constants, which no call can overwrite, so they are left out.
void read_rk(RegisterUse* use, int rk) {
    if (rk < KV_RK_BASE) use->reads.push_back(rk);
}
void read_range(RegisterUse* use, int first, int last) {
    for (int r = first; r <= last; r++)
        use->reads.push_back(r);
}

// The cases must agree with what the engine does for each opcode: a missing read hides a warning,
// and a missing write causes a false one.
RegisterUse register_use(const AsmInstr& in) {
    RegisterUse use;
    const int a = in.a, b = in.b, c = in.c;
    switch (in.op) {
    case OP_MOVE:
    case OP_NEG:
    case OP_NOT:
    case OP_BNOT:
        use.reads.push_back(b);
        use.write_first = use.write_last = a;
        break;
    case OP_LOAD_CONST:
    case OP_GET_UPVALUE:
    case OP_GET_GLOBAL:
    case OP_NEW_TABLE: use.write_first = use.write_last = a; break;
    case OP_LOAD_FLAG:
        use.write_first = use.write_last = a;
        use.ends_run = c != 0; // it skips the next instruction
        break;
    case OP_LOAD_NIL:
        use.write_first = a;
        use.write_last = b;
        break;
    case OP_GET_FIELD:
        use.reads.push_back(b);
        read_rk(&use, c);
        use.write_first = use.write_last = a;
        break;
    case OP_SET_GLOBAL:
    case OP_SET_UPVALUE: use.reads.push_back(a); break;
    case OP_SET_FIELD:
        use.reads.push_back(a);
        read_rk(&use, b);
        read_rk(&use, c);
        break;
    case OP_CONCAT:
        read_range(&use, b, c);
        use.write_first = use.write_last = a;
        break;
    case OP_METHOD:
        use.reads.push_back(b);
        read_rk(&use, c);
        use.write_first = a;
        use.write_last = a + 1;
        break;
    case OP_CALL:
        // The function's own register is read along with the arguments: CALL r4, 3 reads r4 to r6.
        // With b at 0 the count is open and no reads are listed.
        if (b >= 1) read_range(&use, a, a + b - 1);
        use.ends_run = true; // the next call's own check follows
        break;
    case OP_TAILCALL:
        if (b >= 1) read_range(&use, a, a + b - 1);
        use.ends_run = true;
        break;
    case OP_RETURN:
        if (c != 1 && b >= 2) read_range(&use, a, a + b - 2);
        use.ends_run = true;
        break;
    case OP_EQ:
    case OP_LT:
    case OP_LE:
        read_rk(&use, b);
        read_rk(&use, c);
        use.ends_run = true;
        break;
    case OP_TEST:
        use.reads.push_back(b);
        use.ends_run = true;
        break;
    case OP_ADD:
    case OP_SUB:
    case OP_MUL:
    case OP_DIV:
    case OP_DIVINT:
    case OP_MOD:
    case OP_LSH:
    case OP_RSH:
    case OP_OR:
    case OP_AND:
    case OP_XOR:
    case OP_POW:
        read_rk(&use, b);
        read_rk(&use, c);
        use.write_first = use.write_last = a;
        break;
    // Opcodes not followed here, such as JMP, CLOSURE and SET_LIST, end the run, so the check
    // stays silent about what comes after them instead of guessing.
    default: use.ends_run = true; break;
    }
    return use;
}

// Warns of a register above a call's results that is read after the call,
// in the same straight run of code, before anything writes it: the call may
// have overwritten it (a command that calls back into the script does).
void check_register_rule(const AsmFunction& f, std::vector<std::string>* warnings) {
    // One slot more than there are instructions, because a label before .end resolves to the code
    // size.
    std::vector<bool> target(f.code.size() + 1, false);
    for (const auto& label : f.labels)
        if (label.second >= 0 && size_t(label.second) < target.size()) target[label.second] = true;
    for (size_t pc = 0; pc < f.code.size(); pc++) {
        const AsmInstr& call = f.code[pc];
        if (call.op != OP_CALL || call.c == 0) continue; // open results: the next call takes them
        // The first register above the results. CALL r4, 1, 3 leaves results in r4 and r5, so
        // values from r6 up are in doubt (4 + 3 - 1). With c at 1 there are no results, and r4
        // itself is in doubt.
        const int clobbered = call.a + call.c - 1;
        std::vector<bool> written(256, false);
        // The scan stops at a labelled instruction, since control may also arrive there by a path
        // that does not pass this call.
        for (size_t at = pc + 1; at < f.code.size() && !target[at]; at++) {
            const AsmInstr& in = f.code[at];
            const RegisterUse use = register_use(in);
            int stale = -1;
            for (int r : use.reads)
                if (stale < 0 && r >= clobbered && r < 256 && !written[size_t(r)]) stale = r;
            if (stale >= 0) {
                warnings->push_back(
                    error_text({in.line,
                                "r" + std::to_string(stale) + " is read after the call of line " +
                                    std::to_string(call.line) + " (" + call.text +
                                    ") before it is written: a call may overwrite every register "
                                    "from its own (r" +
                                    std::to_string(call.a) +
                                    ") upward, so keep values that must survive below it",
                                in.text}));
                // One warning for each call is enough; later reads of stale registers after the
                // same call are not listed.
                break;
            }
            // Writes are marked after the reads were examined, so ADD r6, r6, r7 still counts as
            // reading the old r6.
            for (int r = use.write_first; r <= use.write_last && r < 256; r++)
                if (r >= 0) written[size_t(r)] = true;
            // Tested last, so the reads of the instruction that ends the run, such as the
            // arguments of the next call, have been checked as well.
            if (use.ends_run) break;
        }
    }
}

// Finishes a function at its .end: resolves labels and nested names, picks
// the register count and runs the checks.
void finish_function(AsmFunction& f, bool raw, std::vector<std::string>* warnings) {
    int ncode = int(f.code.size());
    for (AsmInstr& in : f.code) {
        // The index is taken from the element's address, which works because the vector is
        // contiguous and is not resized in this loop.
        int pc = int(&in - f.code.data());
        if (!in.target.empty()) {
            auto it = f.labels.find(in.target);
            if (it == f.labels.end()) fail_at(in, "undefined label @" + in.target);
            // Offsets count from the next instruction. A jump at index 4 to a label at index 10
            // gets 10 - 5 = 5, and a jump to itself gets -1.
            in.bx = it->second - (pc + 1);
        }
        if (in.op == OP_CLOSURE && !in.proto_name.empty()) {
            // The search takes the first nested function of that name, so a later one with the
            // same name can be reached by index only.
            auto it = std::find_if(f.children.begin(), f.children.end(),
                                   [&](const auto& ch) { return ch->name == in.proto_name; });
            if (it == f.children.end()) fail_at(in, "no nested function '" + in.proto_name + "'");
            in.bx = int(it - f.children.begin());
        }
        // An offset worked out from a label has not passed the range check in parse_operand, so
        // the limit is applied here, before encode packs it into the instruction.
        if (in.op == OP_JMP && (in.bx < -KV_JBIAS || in.bx > KV_JBIAS)) fail_at(in, "jump too far");
        if ((in.op == OP_FOR_STEP || in.op == OP_ITER_PREP) &&
            (in.bx < -KV_MAXARG_SBX || in.bx > KV_MAXARG_SBX + 1))
            fail_at(in, "jump too far");
    }
    for (AsmLocal& loc : f.locals) {
        if (!loc.start_label.empty()) loc.start = resolve_position(f, loc.start_label, loc.line);
        if (!loc.end_label.empty()) loc.end = resolve_position(f, loc.end_label, loc.line);
    }
    // Parameters take the lowest registers, and a vararg function needs one more. Two parameters
    // and .vararg give 2 + 1 - 1 = 2, so r0 to r2 are in use even if no instruction names them.
    // With neither the value is -1.
    int highest = f.params + (f.vararg ? 1 : 0) - 1;
    for (const AsmInstr& in : f.code) {
        for (int r : in.regs)
            highest = std::max(highest, r);
        highest = std::max(highest, implied_register(in));
    }
    // At least one register is reserved even for code that uses none. A count given by .registers
    // is kept as written and is compared with the registers in use further down.
    if (f.registers < 0) f.registers = std::max(highest + 1, 1);
    // Raw mode skips the remaining checks and the warnings. The limit of 255 still holds, because
    // build_proto stores the count in one byte; a computed count can exceed it, as using r255 asks
    // for 256.
    if (raw) {
        if (f.registers > 255) fail(f.line, "register count above 255");
        return;
    }
    if (f.registers > KV_MAX_REGISTERS)
        fail(f.line, "register count " + std::to_string(f.registers) + " above 250");
    if (f.params + (f.vararg ? 1 : 0) > f.registers)
        fail(f.line, "parameters above the register count");
    for (const AsmInstr& in : f.code) {
        std::vector<int> regs = in.regs;
        // May be -1 when the instruction implies no register; that passes the comparison below.
        regs.push_back(implied_register(in));
        for (int r : regs)
            if (r >= f.registers)
                fail_at(in, "register r" + std::to_string(r) + " >= register count " +
                                std::to_string(f.registers));
        for (int k : in.kexplicit)
            if (k >= int(f.constants.size()))
                fail_at(in, "constant index " + std::to_string(k) + " out of reach");
    }
    for (int pc = 0; pc < ncode; pc++) {
        const AsmInstr& in = f.code[pc];
        // The bounds test comes first, so a test that is the last instruction is refused without
        // reading past the code.
        if ((vm_opmodes[in.op] & KV_MODE_TEST) && (pc + 1 >= ncode || f.code[pc + 1].op != OP_JMP))
            fail_at(in, "a test must be followed by JMP");
        if (in.op == OP_CLOSURE) {
            if (in.bx >= int(f.children.size())) fail_at(in, "nested function index out of range");
            // Each upvalue of the nested function takes one MOVE or GET_UPVALUE right after the
            // CLOSURE. With two upvalues and the CLOSURE at index 7, indexes 8 and 9 must hold
            // them. The nested function's own .end came earlier, so its count is final.
            int n = f.children[in.bx]->upvalue_count();
            for (int j = 1; j <= n; j++)
                if (pc + j >= ncode ||
                    (f.code[pc + j].op != OP_MOVE && f.code[pc + j].op != OP_GET_UPVALUE))
                    fail_at(in, "CLOSURE needs " + std::to_string(n) +
                                    " MOVE/GET_UPVALUE pseudo-instructions after it");
        }
    }
    // Execution must not run off the end of the code. The empty test also guards the call of
    // back(), and the error points at the .end line.
    if (ncode == 0 || f.code.back().op != OP_RETURN) fail(f.end_line, "missing final RETURN");
    if (warnings) check_register_rule(f, warnings);
}

void parse_program(const std::string& text, Program* prog, bool raw) {
    // Plain pointers into the tree that prog owns. The stack gives the nesting: the last entry
    // receives instructions, and its .end pops it.
    std::vector<AsmFunction*> open; // functions being parsed, innermost last
    size_t pos = 0;
    int line = 0;
    while (pos <= text.size()) {
        size_t eol = text.find('\n', pos);
        if (eol == std::string::npos) eol = text.size();
        std::string src = text.substr(pos, eol - pos);
        pos = eol + 1;
        line++;
        std::vector<Token> toks = tokenize(src, line);
        size_t i = 0;
        // Label definitions "@name:" may precede an instruction on the line.
        while (i < toks.size() && !toks[i].quoted && toks[i].text.size() > 2 &&
               toks[i].text[0] == '@' && toks[i].text.back() == ':') {
            if (open.empty()) fail(line, "label outside a function");
            // Drops the @ and the colon: "@loop:" has six characters, so four are taken from
            // position 1, giving "loop".
            std::string name = toks[i].text.substr(1, toks[i].text.size() - 2);
            AsmFunction& f = *open.back();
            // The label stands for the next instruction to be added. Names need to be unique
            // within one function only, as each function has its own map.
            if (!f.labels.emplace(name, int(f.code.size())).second)
                fail(line, "label @" + name + " defined twice");
            i++;
        }
        // Nothing is left on a blank line, a line with just a comment, or one with just labels.
        if (i >= toks.size()) continue;
        const Token& head = toks[i];
        // A quoted first token gives an empty word, which matches no directive, so
        // parse_instruction refuses it as an unknown mnemonic.
        std::string word = head.quoted ? std::string() : lower(head.text);
        size_t nargs = toks.size() - i - 1;
        // Has no bounds check of its own, so each directive calls want_args before it uses arg or
        // want_string.
        auto arg = [&](size_t k) -> const Token& { return toks[i + 1 + k]; };
        auto want_args = [&](size_t lo, size_t hi) {
            if (nargs < lo || nargs > hi) fail(line, "wrong number of operands for " + head.text);
        };
        auto want_string = [&](size_t k) -> const std::string& {
            if (!arg(k).quoted) fail(line, "string expected after " + head.text);
            return arg(k).text;
        };
        if (word == ".function") {
            want_args(0, 1);
            // The first function outside any other becomes main, and a second one is refused. The
            // level limit below counts main as one level and does not apply in raw mode.
            if (open.empty() && prog->main) fail(line, "only one main function");
            if (!raw && int(open.size()) >= kMaxNestedFunctions)
                fail(line,
                     "more than " + std::to_string(kMaxNestedFunctions) + " nested functions");
            auto f = std::make_unique<AsmFunction>();
            f->name = nargs ? arg(0).text : std::string();
            f->line = line;
            AsmFunction* raw_f = f.get();
            if (open.empty()) {
                prog->main = std::move(f);
            } else {
                AsmFunction& parent = *open.back();
                // A nested function is taken to be defined at the .line in force in its parent or,
                // when there is none, at its line in the text. A .linedefined inside it replaces
                // this value; main starts at 0.
                raw_f->line_defined = parent.cur_line > 0 ? parent.cur_line : line;
                parent.children.push_back(std::move(f));
            }
            open.push_back(raw_f);
            continue;
        }
        // Handled before the test for an open function, so it may stand anywhere. The table name
        // is folded to lower case, while the target keeps its case because labels are looked up
        // exactly.
        if (word == ".label") {
            want_args(2, 2);
            std::string name = lower(want_string(0));
            if (arg(1).quoted || arg(1).text.size() < 2 || arg(1).text[0] != '@')
                fail(line, "label target @name expected");
            prog->table.push_back({name, arg(1).text.substr(1), line});
            continue;
        }
        if (open.empty()) fail(line, "instruction or directive outside a function");
        AsmFunction& f = *open.back();
        if (word == ".end") {
            want_args(0, 0);
            f.end_line = line;
            // Nested functions end before their parent, so when the parent is finished its
            // children are complete and can be matched by name and upvalue count.
            finish_function(f, raw, prog->warnings);
            open.pop_back();
        } else if (word == ".source") {
            want_args(1, 1);
            f.source = want_string(0);
            f.has_source = true;
        } else if (word == ".line") {
            want_args(1, 1);
            // Applies to the instructions that follow, up to the next .line. Instructions before
            // the first .line keep 0.
            f.cur_line = int_operand(arg(0), line, 0, INT32_MAX);
            f.uses_line = true;
        } else if (word == ".linedefined") {
            want_args(1, 1);
            f.line_defined = int_operand(arg(0), line, 0, INT32_MAX);
        } else if (word == ".params") {
            want_args(1, 1);
            f.params = int_operand(arg(0), line, 0, 255);
        } else if (word == ".vararg") {
            want_args(0, 0);
            f.vararg = true;
        } else if (word == ".registers") {
            want_args(1, 1);
            f.registers = int_operand(arg(0), line, 0, 255);
        } else if (word == ".upvalue") {
            want_args(1, 1);
            f.upvalue_names.push_back(want_string(0));
        } else if (word == ".upvalues") {
            want_args(1, 1);
            f.nups = int_operand(arg(0), line, 0, 255);
        } else if (word == ".local") {
            want_args(3, 3);
            AsmLocal loc;
            loc.name = want_string(0);
            loc.line = line;
            loc.start = position_operand(arg(1), &loc.start_label, line);
            loc.end = position_operand(arg(2), &loc.end_label, line);
            f.locals.push_back(loc);
        } else if (!word.empty() && word[0] == '.') {
            fail(line, "unknown directive '" + head.text + "'");
        } else {
            parse_instruction(f, toks, i, line);
        }
    }
    if (!open.empty()) fail(line, "missing .end of function '" + open.back()->name + "'");
    if (!prog->main) fail(line, "no .function in the text");
    if (prog->main->upvalue_count() > 255) fail(prog->main->line, "too many upvalues");
}

// ---- Building the engine records ----------------------------------------------------------

uint32_t encode(const AsmInstr& in) {
    // Packs the fields without checking them. The limits in parse_operand and the jump checks in
    // finish_function must have run first. A GOSUB is an ordinary JMP here, told apart by its
    // kind.
    switch (vm_opmodes[in.op] & 3) {
    case KV_FMT_ABX: return kv_create_abx(in.op, in.a, in.bx);
    case KV_FMT_ASBX: return kv_create_asbx(in.op, in.a, in.bx);
    case KV_FMT_J: return kv_create_jmp(in.bx, in.jkind);
    default: return kv_create_abc(in.op, in.a, in.b, in.c);
    }
}

// Passes the length, so strings with zero bytes inside stay whole.
kvString* intern(kvState* L, const std::string& s) {
    return vm_str_intern(L, s.data(), s.size());
}

// Fills prototype p, which is already reachable from the pushed closure. Each
// array is allocated with exactly its count and made safe to trace (nil,
// null) before anything else is allocated.
void build_proto(kvState* L, const AsmFunction& f, kvProto* p, kvString* parent_source) {
    // A function without .source takes its parent's, and hands it on to its own children. A main
    // function without one gets null.
    p->source = f.has_source ? intern(L, f.source) : parent_source;
    p->lineDefined = f.line_defined;
    p->nups = uint8_t(f.upvalue_count());
    p->numparams = uint8_t(f.params);
    p->is_vararg = f.vararg ? 1 : 0;
    p->maxstacksize = uint8_t(f.registers);

    size_t nk = f.constants.size();
    kvValue* k = vm_new_vector<kvValue>(L, nk);
    for (size_t i = 0; i < nk; i++)
        kv_setnil(&k[i]);
    p->k = k;
    p->sizek = int32_t(nk);
    // Strings are interned only now, when the array hangs on the prototype: each one is stored in
    // a reachable slot before the next allocation can start a collection.
    for (size_t i = 0; i < nk; i++) {
        const AsmConst& c = f.constants[i];
        if (c.tt == KV_TNUMBER) kv_setnumber(&p->k[i], c.n);
        if (c.tt == KV_TSTRING) kv_setstring(&p->k[i], intern(L, c.s));
    }

    size_t ncode = f.code.size();
    uint32_t* code = vm_new_vector<uint32_t>(L, ncode);
    for (size_t i = 0; i < ncode; i++)
        code[i] = encode(f.code[i]);
    p->code = code;
    p->sizecode = int32_t(ncode);

    if (f.uses_line) {
        int32_t* li = vm_new_vector<int32_t>(L, ncode);
        for (size_t i = 0; i < ncode; i++)
            li[i] = f.lineinfo[i];
        p->lineinfo = li;
        p->sizelineinfo = int32_t(ncode);
    }

    size_t nloc = f.locals.size();
    kvLocalVar* lv = vm_new_vector<kvLocalVar>(L, nloc);
    for (size_t i = 0; i < nloc; i++)
        lv[i] = {nullptr, f.locals[i].start, f.locals[i].end};
    p->locvars = lv;
    p->sizelocvars = int32_t(nloc);
    for (size_t i = 0; i < nloc; i++)
        p->locvars[i].varname = intern(L, f.locals[i].name);

    // Counts the names, which may differ from p->nups when .upvalues gave another number.
    size_t nup = f.upvalue_names.size();
    kvString** up = vm_new_vector<kvString*>(L, nup);
    for (size_t i = 0; i < nup; i++)
        up[i] = nullptr;
    p->upvalues = up;
    p->sizeupvalues = int32_t(nup);
    for (size_t i = 0; i < nup; i++)
        p->upvalues[i] = intern(L, f.upvalue_names[i]);

    size_t np = f.children.size();
    kvProto** nested = vm_new_vector<kvProto*>(L, np);
    for (size_t i = 0; i < np; i++)
        nested[i] = nullptr;
    p->p = nested;
    p->sizep = int32_t(np);
    for (size_t i = 0; i < np; i++) {
        // The new prototype is put into its parent's array before it is filled, so the allocations
        // made while filling it find it reachable.
        kvProto* child = vm_new_proto(L);
        p->p[i] = child;
        build_proto(L, *f.children[i], child, p->source);
    }
}

// Carries the parsed program through the single void pointer that vm_run_protected passes to
// build_body.
struct BuildJob {
    const Program* prog;
};

// Runs under vm_run_protected, so an engine error ends it midway and comes back as a status. On
// success the closure stays on top of the stack, where kvasm_assemble expects it.
void build_body(kvState* L, void* data) {
    const Program* prog = static_cast<BuildJob*>(data)->prog;
    vm_check_stack_room(L, 1);
    kvProto* p = vm_new_proto(L);
    // A main function that declares upvalues gets closed cells of its own
    // holding nil (as a loaded chunk does), so its code never reads past the
    // closure.
    const int nups = prog->main->upvalue_count();
    kvScriptClosure* c = vm_new_script_closure(L, nups, &L->gt);
    c->p = p;
    kv_setclosure(L->top, c);
    vm_incr_top(L);
    for (int i = 0; i < nups; i++) {
        kvUpvalue* uv = static_cast<kvUpvalue*>(vm_realloc(L, nullptr, 0, sizeof(kvUpvalue)));
        // The cell gets its value and points at it, which makes it a closed upvalue, before
        // vm_gc_link hands it to the collector.
        kv_setnil(&uv->value);
        uv->v = &uv->value;
        vm_gc_link(L, uv, KV_TUPVAL);
        kv_sclosure_upvals(c)[i] = uv;
    }
    build_proto(L, *prog->main, p, nullptr);
}

// Runs the engine's verifier over the built tree; the first function it
// rejects (with why in *why), or null.
const AsmFunction* first_rejected(const AsmFunction& f, const kvProto* p, kvCheckFailure* why) {
    // A function is checked before its nested ones, so the outermost failure is reported. The
    // record tree and the prototype tree are walked by the same index, which works because
    // build_proto keeps the order of children.
    if (!vm_check_code(p, why)) return &f;
    for (size_t i = 0; i < f.children.size(); i++)
        if (const AsmFunction* bad = first_rejected(*f.children[i], p->p[i], why)) return bad;
    return nullptr;
}

} // namespace

// Returns 0 with the new closure on top of the stack, or 1 with the stack top as it was before and
// *error set if given. *labels is written on success only.
int kvasm_assemble(kvState* L, const std::string& text, std::string* error,
                   const kvAsmOptions& options, std::vector<kvAsmLabel>* labels) {
    Program prog;
    std::vector<kvAsmLabel> table;
    try {
        prog.warnings = options.warnings;
        parse_program(text, &prog, options.raw);
        for (const TableLabel& t : prog.table)
            table.push_back({t.name, resolve_position(*prog.main, t.target, t.line)});
    } catch (const AsmError& e) {
        if (error) *error = error_text(e);
        return 1;
    }
    // The top is saved as an offset, not a pointer, because building may grow the stack and move
    // it.
    ptrdiff_t old_top = vm_save_stack(L, L->top);
    BuildJob job{&prog};
    int status = vm_run_protected(L, build_body, &job);
    if (status != 0) {
        L->top = vm_restore_stack(L, old_top);
        if (error)
            *error = "line " + std::to_string(prog.main->line) + ": engine error " +
                     std::to_string(status) + " while building the prototypes";
        return 1;
    }
    // Raw mode leaves out the engine's verifier too, so a chunk that breaks its rules can be
    // built.
    if (!options.raw) {
        const kvProto* p = static_cast<kvScriptClosure*>(kv_clvalue(L->top - 1))->p;
        kvCheckFailure why{-1, "unknown"};
        if (const AsmFunction* bad = first_rejected(*prog.main, p, &why)) {
            L->top = vm_restore_stack(L, old_top);
            AsmError e{bad->line, std::string(why.rule) + " (the engine's bytecode check)", {}};
            // The verifier reports an instruction index; when it lies within the code, it is
            // turned back into the text line and the instruction as written. Otherwise the message
            // names the function and points at its .function line.
            if (why.pc >= 0 && why.pc < int(bad->code.size())) {
                e.line = bad->code[size_t(why.pc)].line;
                e.instruction = bad->code[size_t(why.pc)].text;
            } else {
                e.message = "function '" + bad->name + "': " + e.message;
            }
            if (error) *error = error_text(e);
            return 1;
        }
    }
    if (labels) *labels = std::move(table);
    return 0;
}

// The .label entries are still resolved, so one with an undefined target fails here as well; only
// the resulting table is dropped.
int kvasm_load(kvState* L, const std::string& text, std::string* error,
               const kvAsmOptions& options) {
    return kvasm_assemble(L, text, error, options, nullptr);
}
