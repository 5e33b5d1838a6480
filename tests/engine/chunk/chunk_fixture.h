// A state per test, assembly into prototypes, and chunks in memory.
#pragma once

#include "engine/vm_internal.h"
#include "runtime/error_text.h"
#include "tools/kvasm/kvasm.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

class ChunkTest : public ::testing::Test {
  protected:
    void SetUp() override { L = vm_open(); }
    void TearDown() override { vm_close(L); }

    // Assembles text and leaves the closure on the stack; returns its prototype.
    kvProto* assemble(const std::string& text, bool raw = false) {
        std::string error;
        kvAsmOptions options;
        options.raw = raw;
        EXPECT_EQ(kvasm_load(L, text, &error, options), 0) << error;
        return top_proto();
    }
    kvProto* top_proto() {
        const kvValue* v = L->top - 1;
        EXPECT_EQ(v->tt, KV_TFUNCTION);
        return static_cast<kvScriptClosure*>(kv_clvalue(v))->p;
    }

    // vm_dump of the value on top.
    Bytes dump_top(int* rc = nullptr) {
        Bytes out;
        auto writer = [](kvState*, const void* block, size_t size, void* data) {
            auto* b = static_cast<Bytes*>(data);
            b->insert(b->end(), static_cast<const uint8_t*>(block),
                      static_cast<const uint8_t*>(block) + size);
            return 0;
        };
        int code = vm_dump(L, -1, writer, &out);
        if (rc) *rc = code;
        return out;
    }

    struct Memory {
        const uint8_t* p;
        size_t left;
        size_t block;
    };
    // Loads bytes through the stream in blocks of `block` bytes; returns the
    // code (0: the closure is pushed).
    int load(const Bytes& bytes, size_t block = 7) {
        Memory m{bytes.data(), bytes.size(), block};
        auto reader = [](kvState*, void* data, size_t* size) -> const char* {
            auto* mem = static_cast<Memory*>(data);
            if (mem->left == 0) return nullptr;
            *size = mem->left < mem->block ? mem->left : mem->block;
            const char* out = reinterpret_cast<const char*>(mem->p);
            mem->p += *size;
            mem->left -= *size;
            return out;
        };
        kvStream z;
        vm_stream_init(&z, reader, &m, "=test");
        int top = vm_get_top(L);
        int rc = vm_protected_load(L, &z, 1);
        EXPECT_EQ(vm_get_top(L), rc == 0 ? top + 1 : top);
        return rc;
    }

    // The error text of a code as the player shows it.
    std::string error_text(int code) {
        char text[1024];
        return rt_error_text(L, code, text, sizeof text, nullptr, nullptr);
    }

    kvState* L = nullptr;
};
