// Interned strings, the string table and the opened state.
#include "data_fixture.h"

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

using StringTest = DataTest;
using StateTest = DataTest;

// The hash rule written out independently: every byte of a short string, a
// sample spread from the end of a long one.
uint32_t reference_hash(const std::string& s) {
    uint32_t h = static_cast<uint32_t>(s.size());
    size_t step = (s.size() >> 5) + 1;
    for (size_t i = s.size(); i >= step; i -= step)
        h ^= (h << 5) + (h >> 2) + static_cast<unsigned char>(s[i - 1]);
    return h;
}

int count_in_buckets(kvState* L, const kvString* s) {
    int n = 0;
    const kvStringTable& tb = G(L)->strt;
    for (int32_t i = 0; i < tb.size; i++)
        for (kvGCObject* o = tb.hash[i]; o; o = o->next)
            if (o == s) n++;
    return n;
}

TEST_F(StringTest, TableGrowsFrom32To64OnThe33rdString) {
    EXPECT_EQ(G(L)->strt.size, 32);
    EXPECT_EQ(G(L)->strt.nuse, 24); // 23 tag-method names and one fixed text
    for (int i = 0; i < 8; i++)
        vm_str_new(L, ("fresh" + std::to_string(i)).c_str());
    EXPECT_EQ(G(L)->strt.nuse, 32);
    EXPECT_EQ(G(L)->strt.size, 32);
    vm_str_new(L, "fresh8");
    EXPECT_EQ(G(L)->strt.nuse, 33);
    EXPECT_EQ(G(L)->strt.size, 64);
}

TEST_F(StringTest, EqualBytesGiveOneRecordWithTheRuleHash) {
    std::string long_text(100, 'x');
    for (size_t i = 0; i < long_text.size(); i++)
        long_text[i] = static_cast<char>('a' + i % 26);
    const std::string texts[] = {
        "", "a", "hello", std::string("a\0b", 3), std::string("a\0c", 3), long_text, "\xff\x80"};
    kvString* first[7];
    for (int i = 0; i < 7; i++) {
        first[i] = vm_str_intern(L, texts[i].data(), texts[i].size());
        EXPECT_EQ(first[i]->hash, reference_hash(texts[i])) << i;
        EXPECT_EQ(first[i]->len, texts[i].size());
        EXPECT_EQ(kv_str_data(first[i])[texts[i].size()], 0);
    }
    // Every length of a short string, and the first long ones: the same
    // bytes find the record again, bytes that differ in any one place
    // (same length, so mostly the same hash) do not.
    for (size_t n = 1; n <= 40; n++) {
        const std::string text = long_text.substr(n % 7, n);
        kvString* s = vm_str_intern(L, text.data(), n);
        EXPECT_EQ(s->hash, reference_hash(text)) << n;
        EXPECT_EQ(vm_str_intern(L, std::string(text).data(), n), s) << n;
        for (size_t at = 0; at < n; at++) {
            std::string other = text;
            other[at] = '#';
            kvString* o = vm_str_intern(L, other.data(), n);
            EXPECT_NE(o, s) << n << " " << at;
            EXPECT_EQ(std::string(kv_str_data(o), o->len), other);
        }
    }
    int32_t before = G(L)->strt.nuse;
    for (int i = 0; i < 7; i++) {
        EXPECT_EQ(vm_str_intern(L, texts[i].data(), texts[i].size()), first[i]) << i;
        EXPECT_EQ(count_in_buckets(L, first[i]), 1) << i;
    }
    EXPECT_EQ(G(L)->strt.nuse, before);
    // Bytes that differ only after a zero byte are different strings.
    EXPECT_NE(first[3], first[4]);
}

// Two strings of n bytes ('a' but for the four bytes from at on) with the
// same hash: a birthday search over those four bytes, the hash state of the
// bytes after them being fixed.
std::pair<std::string, std::string> same_hash_pair(size_t n, size_t at) {
    auto step = [](uint32_t h, unsigned char b) { return h ^ ((h << 5) + (h >> 2) + b); };
    uint32_t tail = static_cast<uint32_t>(n);
    for (size_t i = n; i > at + 4; i--)
        tail = step(tail, 'a');
    std::unordered_map<uint32_t, uint32_t> seen;
    uint64_t x = 88172645463325252ull;
    for (int k = 0; k < (1 << 22); k++) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        const uint32_t w = static_cast<uint32_t>(x);
        uint32_t h = tail;
        for (int j = 3; j >= 0; j--)
            h = step(h, static_cast<unsigned char>(w >> (8 * j)));
        auto [it, fresh] = seen.emplace(h, w);
        if (fresh || it->second == w) continue;
        std::string a(n, 'a'), b(n, 'a');
        for (int j = 0; j < 4; j++) {
            a[at + size_t(j)] = static_cast<char>(it->second >> (8 * j));
            b[at + size_t(j)] = static_cast<char>(w >> (8 * j));
        }
        return {a, b};
    }
    return {};
}

// Strings of one length and one hash that differ anywhere are two records:
// the byte comparison, not the hash, tells them apart. Long strings hash a
// sample of their bytes, so changing a byte outside it keeps the hash.
TEST_F(StringTest, EqualHashesOfDifferentBytesGiveTwoRecords) {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (size_t n : {4, 7, 8, 12, 16, 17, 24, 31})
        for (size_t at = 0;; at += 4) { // every word, the last one ending at n
            if (at + 4 > n) at = n - 4;
            pairs.push_back(same_hash_pair(n, at));
            if (at == n - 4) break;
        }
    for (size_t n : {32, 33, 40, 64, 100}) {
        const size_t step = (n >> 5) + 1;
        // The hash samples positions n - 1, n - 1 - step, ...: change any other.
        for (size_t at = 0; at < n; at++) {
            if ((n - 1 - at) % step == 0) continue;
            std::string a(n, 'a'), b(n, 'a');
            b[at] = 'b';
            pairs.push_back({a, b});
        }
    }
    for (const auto& [a, b] : pairs) {
        ASSERT_FALSE(a.empty());
        ASSERT_EQ(reference_hash(a), reference_hash(b)) << a.size();
        kvString* sa = vm_str_intern(L, a.data(), a.size());
        kvString* sb = vm_str_intern(L, b.data(), b.size());
        EXPECT_NE(sa, sb) << a.size();
        EXPECT_EQ(vm_str_intern(L, a.data(), a.size()), sa) << a.size();
        EXPECT_EQ(vm_str_intern(L, b.data(), b.size()), sb) << a.size();
        EXPECT_EQ(std::string(kv_str_data(sb), sb->len), b);
    }
}

TEST_F(StringTest, ResizeKeepsEveryStringOnce) {
    kvString* s[1000];
    for (int i = 0; i < 1000; i++)
        s[i] = vm_str_new(L, ("n" + std::to_string(i)).c_str());
    EXPECT_EQ(G(L)->strt.size, 1024);
    for (int i = 0; i < 1000; i++) {
        ASSERT_EQ(vm_str_new(L, ("n" + std::to_string(i)).c_str()), s[i]);
        ASSERT_EQ(count_in_buckets(L, s[i]), 1);
    }
}

using Chains = std::vector<std::vector<const kvString*>>;

Chains chains_of(const kvStringTable& tb) {
    Chains c(static_cast<size_t>(tb.size));
    for (int32_t i = 0; i < tb.size; i++)
        for (kvGCObject* o = tb.hash[i]; o; o = o->next)
            c[static_cast<size_t>(i)].push_back(static_cast<kvString*>(o));
    return c;
}

// The chains a rebuild gives: a new array, the old buckets walked upward and
// each chain from its head, every string pushed at the head of its bucket.
Chains rebuilt(const kvStringTable& tb, int32_t newsize) {
    Chains c(static_cast<size_t>(newsize));
    for (const auto& chain : chains_of(tb))
        for (const kvString* s : chain) {
            auto& to = c[s->hash & static_cast<uint32_t>(newsize - 1)];
            to.insert(to.begin(), s);
        }
    return c;
}

TEST_F(StringTest, DoublingAndHalvingLeaveTheChainsOfARebuild) {
    for (int i = 0; i < 200; i++)
        vm_str_new(L, ("chain" + std::to_string(i)).c_str());
    kvStringTable& tb = G(L)->strt;
    ASSERT_EQ(tb.size, 256);
    const uint64_t bytes = G(L)->nblocks;
    for (int32_t newsize : {512, 1024, 256, 128}) {
        const Chains expected = rebuilt(tb, newsize);
        vm_str_resize(L, newsize);
        ASSERT_EQ(tb.size, newsize);
        EXPECT_EQ(chains_of(tb), expected) << newsize;
        // The bytes in use count the bucket array of the new size only.
        EXPECT_EQ(G(L)->nblocks, bytes + (uint64_t(newsize) - 256) * sizeof(kvString*)) << newsize;
    }
}

TEST_F(StateTest, OpenedStateAccountsEveryRecord) {
    const kvGlobalState* g = G(L);
    size_t strings = 0;
    for (int32_t i = 0; i < g->strt.size; i++)
        for (kvGCObject* o = g->strt.hash[i]; o; o = o->next)
            strings += sizeof(kvString) + static_cast<kvString*>(o)->len + 1;
    // The interpreter's method cache is its own bookkeeping and not counted.
    size_t expected =
        sizeof(kvState) + sizeof(kvGlobalState) - sizeof(kvMethodCache) +
        KV_BASIC_STACK_SIZE * sizeof(kvValue) +
        KV_BASIC_CI_SIZE * sizeof(kvCallInfo) + 3 * sizeof(kvTable) + 2 * 16 * sizeof(kvTableNode) +
        4 * sizeof(kvValue) + 32 * sizeof(kvString*) + strings;
    EXPECT_EQ(g->nblocks, expected);
    EXPECT_EQ(g->GCthreshold, 4 * expected);
}

TEST_F(StateTest, OpenedStateLayout) {
    EXPECT_EQ(L->kind, KV_TTHREAD);
    EXPECT_EQ(G(L)->mainthread, L);
    EXPECT_EQ(L->stacksize, 45);
    EXPECT_EQ(L->stack_last, L->stack + 39);
    EXPECT_EQ(L->stack[0].tt, KV_TNIL);
    EXPECT_EQ(L->base, L->stack + 1);
    EXPECT_EQ(L->top, L->base);
    EXPECT_EQ(L->size_ci, 8);
    EXPECT_EQ(L->ci, L->base_ci);
    EXPECT_EQ(L->ci->state, KV_CI_NATIVE);
    EXPECT_EQ(L->ci->base, L->base);
    EXPECT_EQ(L->ci->top, L->base + 20);
    EXPECT_EQ(L->allowhook, 1);
    EXPECT_EQ(L->errorJmp, nullptr);
    EXPECT_EQ(G(L)->panic(L), 0);

    ASSERT_EQ(L->gt.tt, KV_TTABLE);
    EXPECT_EQ(kv_hvalue(&L->gt)->sizearray, 0);
    EXPECT_EQ(kv_hvalue(&L->gt)->lsizenode, 4);
    ASSERT_EQ(G(L)->registry.tt, KV_TTABLE);
    EXPECT_EQ(kv_hvalue(&G(L)->registry)->sizearray, 4);
    EXPECT_EQ(kv_hvalue(&G(L)->registry)->lsizenode, 4);
    ASSERT_EQ(G(L)->defaultmeta.tt, KV_TTABLE);
    kvTable* meta = kv_hvalue(&G(L)->defaultmeta);
    EXPECT_EQ(meta->metatable, meta);
    EXPECT_EQ(meta->node, &G(L)->dummynode);
    EXPECT_EQ(kv_hvalue(&L->gt)->metatable, meta);

    const char* names[] = {"__index", "__gc", "__mode", "__divint", "__not", "__call"};
    int events[] = {TM_INDEX, TM_GC, TM_MODE, TM_DIVINT, TM_NOT, TM_CALL};
    for (int i = 0; i < 6; i++) {
        kvString* s = G(L)->tmname[events[i]];
        EXPECT_STREQ(kv_str_data(s), names[i]);
        EXPECT_TRUE(s->marked & KV_GC_FIXED);
    }
    EXPECT_TRUE(vm_str_new(L, "not enough memory")->marked & KV_GC_FIXED);
}

TEST_F(StateTest, ManyObjectsOpenAndCloseCleanly) {
    // Leaks and bad frees here show up under the sanitizers.
    kvTable* keep = vm_table_new(L, 0, 0);
    push(table_value(keep));
    for (int i = 0; i < 10000; i++) {
        kvString* s = vm_str_new(L, ("object" + std::to_string(i)).c_str());
        kvTable* t = vm_table_new(L, i % 5, i % 3);
        kvValue key;
        kv_setstring(&key, s);
        if (i % 2) kv_settable(vm_table_set(L, keep, &key), t);
    }
    vm_close(L);
    L = nullptr;
}

} // namespace
