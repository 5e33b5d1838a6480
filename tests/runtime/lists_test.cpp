// Lists with a combined sentinel, big-endian readers and virtual chunk names.
#include "runtime_fixture.h"

#include "platform/amigaos4/os_file.h"
#include "runtime/lists.h"

namespace {

// Checks the intrusive list, the big-endian readers and the names that make a byte range of a
// container file look like a file of its own. The list test links items on the stack and reads
// them back in order through values(). The other tests use the files and options of RuntimeTest:
// rt_check_file_arg turns the name of a linked file into a chunk name, and os_file_open accepts
// such a name and reads only its range.
struct Item {
    // Has to stay the first member, because values() casts a node pointer straight to its Item.
    kvListNode node;
    int value;
};

std::vector<int> values(kvList* list) {
    std::vector<int> out;
    // The tail sentinel is the node whose next is null. The loop stops there without reading a
    // value from it, and an empty list ends at once.
    for (kvListNode* n = list->head; n->next; n = n->next)
        out.push_back(reinterpret_cast<Item*>(n)->value);
    return out;
}

TEST(ListTest, SentinelsHoldEveryNode) {
    kvList list;
    rt_list_init(&list);
    EXPECT_TRUE(rt_list_is_empty(&list));
    Item a{{}, 1}, b{{}, 2}, c{{}, 3}, d{{}, 4};
    rt_list_insert(&list, &a.node, nullptr);
    rt_list_add_tail(&list, &b.node);
    EXPECT_EQ(values(&list), (std::vector<int>{1, 2}));
    rt_list_insert(&list, &c.node, nullptr); // first
    rt_list_insert(&list, &d.node,
                   reinterpret_cast<kvListNode*>(&list.tail)); // the tail sentinel: last
    EXPECT_EQ(values(&list), (std::vector<int>{3, 1, 2, 4}));
    rt_list_remove(&c.node);
    rt_list_insert(&list, &c.node, &a.node);
    EXPECT_EQ(values(&list), (std::vector<int>{1, 3, 2, 4}));
    EXPECT_EQ(list.tail_pred, &d.node);
    for (Item* item : {&a, &b, &c, &d})
        rt_list_remove(&item->node);
    EXPECT_TRUE(rt_list_is_empty(&list));
    // In an empty list the head points at the tail field, seen as a node.
    EXPECT_EQ(list.head, reinterpret_cast<kvListNode*>(&list.tail));
}

using ChunkNameTest = RuntimeTest;

TEST_F(ChunkNameTest, ReadersCombineBytesMostSignificantFirst) {
    write_file("n.bin", {0xff, 0xfe, 0x12, 0x34, 0x56, 0x78, 0x01});
    kvFileHandle* f = os_file_open(path("n.bin").c_str(), 0);
    ASSERT_NE(f, nullptr);
    // The two bytes 0xfffe are taken as a signed 16-bit number, hence -2.
    EXPECT_EQ(rt_read_be16(f), -2);
    EXPECT_EQ(rt_read_be32(f), 0x12345678);
    EXPECT_EQ(rt_read_be16(f), -1); // 0x01 then the end (-1) combined unchanged
    os_file_close(f);
}

TEST_F(ChunkNameTest, LinkedFilesAreFoundWithoutRegardToCase) {
    auto* linked = static_cast<kvLinkedFile*>(os_alloc(sizeof(kvLinkedFile), 1));
    snprintf(linked->name, sizeof linked->name, "gfx/Title.png");
    linked->offset = 120;
    linked->size = 4000;
    applet->linked_files = linked;
    options->applet_offset = 1000;
    snprintf(options->script_path, sizeof options->script_path, "/games/player");

    // The offset in the name is absolute: 1000 for the applet plus 120 for the file is 1120. The
    // path part of the linked name is dropped, and only a match of the whole name counts.
    struct Case {
        const char* argument;
        const char* expected;
    } cases[] = {
        {"GFX/title.PNG", ":::chunk1120:4000*Title.png//games/player"},
        {"Title.png", "Title.png"},
        {"gfx/Title.png.bak", "gfx/Title.png.bak"},
    };
    for (const Case& c : cases) {
        vm_push_string(L, c.argument);
        EXPECT_STREQ(rt_check_file_arg(L, -1), c.expected);
        vm_set_top(L, 0);
    }
    // A container path of its own replaces the script path in the name; the offset is computed as
    // before.
    snprintf(linked->container_path, sizeof linked->container_path, "/tmp/unpacked");
    vm_push_string(L, "gfx/title.png");
    EXPECT_STREQ(rt_check_file_arg(L, -1), ":::chunk1120:4000*Title.png//tmp/unpacked");

    char small[32];
    // A name that does not fit leaves an empty text, not a cut one that could open something else.
    EXPECT_EQ(
        rt_make_chunk_name("a.png", small, sizeof small, 1, 2, 3, "/a/very/long/container/path"),
        1000);
    EXPECT_STREQ(small, "");
}

TEST_F(ChunkNameTest, TheFileLayerOpensTheByteRange) {
    std::vector<uint8_t> container(200, 'x');
    for (int i = 0; i < 10; ++i)
        container[150 + i] = uint8_t('0' + i);
    write_file("c.kva", container);
    char name[KV_CHUNK_NAME_SIZE];
    // 50 and 100 add up to 150, where the digits were placed.
    ASSERT_EQ(rt_make_chunk_name("data.txt", name, sizeof name, 50, 10, 100, path("c.kva").c_str()),
              0);
    kvFileHandle* f = os_file_open(name, 0);
    ASSERT_NE(f, nullptr) << name;
    char text[16] = {};
    // 15 bytes are asked for, but the range ends after 10, although the container itself goes on.
    EXPECT_EQ(os_file_read_buffered(f, text, 15), 10);
    EXPECT_STREQ(text, "0123456789");
    os_file_close(f);
}

} // namespace
