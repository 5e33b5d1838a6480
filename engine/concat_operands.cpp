// Which concatenations may skip turning their operands into strings in
// place (see vm_concat_operands_dead).
//
// A concatenation converts each number operand into its interned text in
// the operand's own register, and leaves the converted values there. A
// compiler only ever concatenates temporaries that are overwritten before
// they are read again, so for its code those texts are garbage the moment
// they are made; for such an instruction the interpreter formats the
// numbers straight into the result instead. What decides it is a walk of
// the code from the instruction on, along every path, that must see each
// operand register (but the first, which takes the result) written before
// it can be read, or the function left. Anything the walk cannot follow
// exactly keeps the conversions: a Gosub, a read up to the stack top, a
// register a closure captures, a register below a call that is still
// followed (after a call a command may have the function go on anywhere),
// a path that leaves the code, or a walk too long for its budget.
#include "engine/opcodes.h"
#include "engine/vm_internal.h"

#include <bitset>
#include <cstdlib>
#include <vector>

namespace {

using Registers = std::bitset<256>;

// Instructions the walks of one prototype may visit in all, so a function
// with thousands of concatenations costs a bounded time to plan.
constexpr int32_t kVisitsPerConcat = 256;

Registers range(int from, int to) {
    Registers r;
    for (int x = from; x <= to && x < 256; x++)
        if (x >= 0) r.set(size_t(x));
    return r;
}

// Register x alone. A field of nine bits can name registers past the
// frame's largest (255), which no walk follows.
Registers reg(int x) {
    Registers r;
    if (x >= 0 && x < 256) r.set(size_t(x));
    return r;
}

Registers rk(int x) {
    return x < KV_RK_BASE ? reg(x) : Registers();
}

// The registers any closure of the prototype captures.
Registers captured_registers(const kvProto* p) {
    Registers r;
    for (int32_t pc = 0; pc < p->sizecode; pc++) {
        const uint32_t i = p->code[pc];
        if (kv_get_op(i) != OP_CLOSURE) continue;
        const int bx = kv_get_bx(i);
        if (bx >= p->sizep || !p->p[bx]) continue;
        const int n = p->p[bx]->nups;
        for (int k = 1; k <= n && pc + k < p->sizecode; k++) {
            const uint32_t u = p->code[pc + k];
            if (kv_get_op(u) == OP_MOVE) r |= reg(kv_get_b(u));
        }
    }
    return r;
}

struct Walk {
    const kvProto* p;
    std::vector<Registers> seen; // per position: the registers already followed from there
    std::vector<int32_t> touched; // the positions whose seen entry is set
    std::vector<std::pair<int32_t, Registers>> todo;
    int32_t budget;

    // Queues the walk of the registers `tracked` from position pc on.
    bool go(int32_t pc, const Registers& tracked) {
        if (tracked.none()) return true;
        if (pc < 0 || pc >= p->sizecode) return false;
        Registers& s = seen[size_t(pc)];
        if ((tracked & ~s).none()) return true; // followed from here already
        if (s.none()) touched.push_back(pc);
        s |= tracked;
        todo.emplace_back(pc, tracked);
        return true;
    }

    // The target of the jump instruction at pc, or -1 when it is none or a
    // Gosub.
    int32_t jump_target(int32_t pc) const {
        if (pc < 0 || pc >= p->sizecode) return -1;
        const uint32_t j = p->code[pc];
        if (kv_get_op(j) != OP_JMP || kv_get_jkind(j) == KV_JMP_GOSUB) return -1;
        return pc + 1 + kv_get_j(j);
    }

    // One instruction: false when it may read a tracked register or the
    // walk cannot follow it.
    bool step(int32_t pc, Registers tracked) {
        const uint32_t i = p->code[pc];
        const int op = kv_get_op(i), a = kv_get_a(i), b = kv_get_b(i), c = kv_get_c(i);
        Registers reads, writes;
        int32_t next = pc + 1, other = -1;
        bool ends = false;
        // Reads up to the stack top, which may be anywhere above a.
        auto reads_from = [&](int from) { return (tracked & range(from, 255)).none(); };
        switch (op) {
        case OP_MOVE:
        case OP_NEG:
        case OP_NOT:
        case OP_BNOT:
            reads |= reg(b);
            writes |= reg(a);
            break;
        case OP_LOAD_CONST:
        case OP_GET_UPVALUE:
        case OP_GET_GLOBAL:
        case OP_NEW_TABLE:
            writes |= reg(a);
            break;
        case OP_LOAD_FLAG:
            writes |= reg(a);
            if (c != 0) next = pc + 2;
            break;
        case OP_LOAD_NIL:
            writes = range(a, b);
            writes |= reg(b);
            break;
        case OP_GET_FIELD:
            reads = rk(c);
            reads |= reg(b);
            writes |= reg(a);
            break;
        case OP_SET_GLOBAL:
        case OP_SET_UPVALUE:
            reads |= reg(a);
            break;
        case OP_SET_FIELD:
            reads = rk(b) | rk(c);
            reads |= reg(a);
            break;
        case OP_ADD: case OP_SUB: case OP_MUL: case OP_DIV: case OP_DIVINT: case OP_MOD:
        case OP_LSH: case OP_RSH: case OP_OR: case OP_AND: case OP_XOR: case OP_POW:
            reads = rk(b) | rk(c);
            writes |= reg(a);
            break;
        case OP_CONCAT:
            reads = range(b, c);
            writes |= reg(a);
            break;
        case OP_JMP:
            if (kv_get_jkind(i) == KV_JMP_GOSUB) return false;
            next = pc + 1 + kv_get_j(i);
            break;
        case OP_EQ:
        case OP_LT:
        case OP_LE:
            reads = rk(b) | rk(c);
            next = pc + 2;
            other = jump_target(pc + 1);
            if (other < 0) return false;
            break;
        case OP_TEST:
            reads |= reg(b);
            next = pc + 2;
            other = jump_target(pc + 1);
            if (other < 0) return false;
            break;
        case OP_CALL:
        case OP_TAILCALL:
            // A call may overwrite every register from its own upward (the
            // results, and whatever the callee leaves above them), so after
            // it those hold nothing a script may rely on. A command may then
            // have the function go on at any instruction (a label jump, and
            // a tail call of a command goes on too), so a register below the
            // call that is still followed keeps the conversions.
            if (b == 0) {
                if (!reads_from(a)) return false;
            } else {
                reads = range(a, a + b - 1);
            }
            if ((reads & tracked).any()) return false;
            tracked &= ~range(a, 255);
            if (tracked.any()) return false;
            return true;
        case OP_RETURN:
            if (c == 1) return false; // a Gosub return: where it goes is not in the code
            if (b == 0 ? !reads_from(a) : (tracked & range(a, a + b - 2)).any()) return false;
            ends = true;
            break;
        case OP_FOR_STEP:
            reads = range(a, a + 2);
            other = pc + 1 + kv_get_sbx(i);
            break;
        case OP_ITER_STEP:
            // Copies the generator, state and control above the loop
            // variables and calls there: a call, which may overwrite every
            // register from its own upward, and the results moved down.
            reads = range(a, a + 2);
            writes = range(a + 2, 255);
            next = pc + 2;
            other = jump_target(pc + 1);
            if (other < 0) return false;
            break;
        case OP_ITER_PREP:
            reads = range(a, a + 1);
            next = pc + 1 + kv_get_sbx(i);
            break;
        case OP_SET_LIST:
            reads = range(a, a + (kv_get_bx(i) % 32) + 1);
            break;
        case OP_SET_LIST_TOP:
            if (!reads_from(a)) return false;
            break;
        case OP_CLOSE_UPVALUES:
            break;
        case OP_CLOSURE: {
            const int bx = kv_get_bx(i);
            if (bx >= p->sizep || !p->p[bx]) return false;
            writes |= reg(a);
            next = pc + 1 + p->p[bx]->nups;
            break;
        }
        case OP_METHOD:
            reads = rk(c);
            reads |= reg(b);
            writes = range(a, a + 1);
            break;
        default: break; // opcodes above the set do nothing
        }
        if ((reads & tracked).any()) return false;
        if (ends) return true;
        tracked &= ~writes;
        return go(next, tracked) && (other < 0 || go(other, tracked));
    }

    bool dead_after(int32_t pc, const Registers& tracked) {
        for (int32_t at : touched)
            seen[size_t(at)].reset();
        touched.clear();
        todo.clear();
        if (!go(pc + 1, tracked)) return false;
        while (!todo.empty()) {
            auto [at, regs] = todo.back();
            todo.pop_back();
            if (--budget < 0 || !step(at, regs)) return false;
        }
        return true;
    }
};

uint64_t* build_map(const kvProto* p) {
    const Registers captured = captured_registers(p);
    Walk walk{p, std::vector<Registers>(size_t(p->sizecode)), {}, {}, 0};
    std::vector<int32_t> plain;
    for (int32_t pc = 0; pc < p->sizecode; pc++) {
        const uint32_t i = p->code[pc];
        if (kv_get_op(i) != OP_CONCAT) continue;
        const int b = kv_get_b(i), c = kv_get_c(i);
        if (b >= c || c >= KV_RK_BASE) continue;
        const Registers operands = range(b + 1, c);
        if ((operands & captured).any()) continue;
        walk.budget = kVisitsPerConcat;
        if (walk.dead_after(pc, operands)) plain.push_back(pc);
    }
    // The engine's own bookkeeping, like the hook map's place in the
    // prototype but not counted as script memory: it changes nothing a
    // script can see, so it must not move the collector's threshold.
    auto* map = static_cast<uint64_t*>(std::calloc((size_t(p->sizecode) + 63) / 64, sizeof(uint64_t)));
    if (!map) return nullptr;
    for (int32_t pc : plain)
        map[pc / 64] |= uint64_t(1) << (pc % 64);
    return map;
}

} // namespace

bool vm_concat_operands_dead(kvProto* p, int32_t pc) {
    if (!p->concatmap) {
        try {
            p->concatmap = build_map(p);
        } catch (...) { // no memory for the walk: the instruction converts in place
            return false;
        }
        if (!p->concatmap) return false;
    }
    return (p->concatmap[pc / 64] >> (pc % 64)) & 1;
}

void vm_free_concat_map(kvProto* p) {
    std::free(p->concatmap);
    p->concatmap = nullptr;
}
