// DeleteFile and CopyFile: contents and patterns, links, protection, the
// callback's answers, quitting, and copies that would destroy their source.
#include "tests/runtime/dos/dos_fixture.h"

#include <cstdlib>
#include <filesystem>
#include <unistd.h>
#include <vector>

#include "runtime/dos/dos_internal.h"
#include "runtime/error_raise.h"

namespace fs = std::filesystem;

namespace {

// What the callback saw, and how it answers.
struct Message {
    // The tests below see action 0 as a status message and action 1 as a question: DeleteFile asks
    // whether to unprotect, CopyFile whether to overwrite. CopyFile asks about a protected
    // destination with action 2.
    int action;
    std::string file, source, destination;
    double copied, filesize;
    bool has_userdata;
};
// Grows by one entry per callback call, in call order. Tests clear it between commands so that the
// counts and indexes they check belong to one command.
std::vector<Message> g_messages;
double g_answer[3] = {0, 0, 0}; // by action
bool g_answer_text = false;     // answer with a string instead
bool g_quit_in_callback = false;
bool g_raise_in_callback = false;

// Looks the name up in the message table at stack index 1. A missing or non-string field becomes
// an empty string, and the text is copied out before the value is popped.
std::string text_field(kvState* L, const char* name) {
    vm_push_string(L, name);
    vm_get_table(L, 1);
    const char* s = vm_type(L, -1) == KV_TSTRING ? vm_to_string(L, -1) : "";
    std::string out = s;
    vm_set_top(L, -2);
    return out;
}

double number_field(kvState* L, const char* name) {
    vm_push_string(L, name);
    vm_get_table(L, 1);
    const double n = vm_to_number(L, -1);
    vm_set_top(L, -2);
    return n;
}

// Records the message first and only then acts on the switches, so a call that raises or quits is
// still counted. Apart from a raise, it returns one value: the text "yes" or the number set for
// this action. The action indexes g_answer directly, so it has to be 0, 1 or 2.
int callback(kvState* L) {
    Message m;
    m.action = int(number_field(L, "action"));
    m.file = text_field(L, "file");
    m.source = text_field(L, "source");
    m.destination = text_field(L, "destination");
    m.copied = number_field(L, "copied");
    m.filesize = number_field(L, "filesize");
    vm_push_string(L, "userdata");
    vm_get_table(L, 1);
    m.has_userdata = vm_type(L, -1) != KV_TNIL;
    // Drops the looked-up value and leaves just the message table, which the number check below
    // relies on finding at index 1.
    vm_set_top(L, 1);
    g_messages.push_back(m);
    if (g_quit_in_callback) g_quit_flag = 1;
    if (g_raise_in_callback) arg_check_number(L, 1); // a table: raises 1138
    if (g_answer_text)
        vm_push_string(L, "yes");
    else
        vm_push_number(L, g_answer[m.action]);
    return 1;
}

// Puts the callback at the bottom of the stack, where Arg::at(1) can pass it to any command.
// Results of earlier runs pile up above it, so the index holds for the whole test. The switches
// are globals and are reset here so that no test inherits another's answers.
class DeleteCopyTest : public DosTest {
  protected:
    void SetUp() override {
        DosTest::SetUp();
        g_messages.clear();
        g_answer[0] = g_answer[1] = g_answer[2] = 0;
        g_answer_text = g_quit_in_callback = g_raise_in_callback = false;
        vm_push_native_closure(L, callback, 0); // stack index 1
    }
    void TearDown() override {
        // The callback may have raised the flag. It is lowered before the base teardown calls into
        // the library and closes the state.
        g_quit_flag = 0;
        DosTest::TearDown();
    }
    void make(const std::string& name, const std::string& bytes = "x") {
        // write_file does not create directories, so the parents have to exist first.
        fs::create_directories(fs::path(path(name)).parent_path());
        write_file(path(name), bytes);
    }
    void protect(const std::string& name, int32_t flags) {
        ASSERT_TRUE(os_file_set_protection(path(name).c_str(), flags));
    }
};

TEST_F(DeleteCopyTest, DeleteContentsTreesAndPatterns) {
    make("d/a");
    make("d/sub/b");
    // With a trailing slash the directory is emptied but kept. The same name without the slash,
    // further down, removes the directory as well.
    ASSERT_EQ(run(dos_delete_file, {path("d/")}), 0);
    EXPECT_TRUE(fs::is_directory(path("d")));
    EXPECT_TRUE(fs::is_empty(path("d")));
    ASSERT_EQ(run(dos_delete_file, {path("d")}), 0);
    EXPECT_FALSE(exists(path("d")));
    // A name that does not exist counts as already deleted and gives 0, while an empty name is an
    // error.
    EXPECT_EQ(run(dos_delete_file, {path("never")}), 0);
    EXPECT_EQ(run(dos_delete_file, {""}), 1055);
    // The second argument is the callback, and a number in its place is refused.
    EXPECT_EQ(run(dos_delete_file, {path("x"), 5}), 1185);

    // The set covers a matching file, a file that does not match, two matching directories and one
    // directory that does not match. Only old.bak holds something the pattern spares, so it must
    // survive while x.bak goes.
    for (const char* name : {"p/a.bak", "p/b.txt", "p/old.bak/c.bak", "p/old.bak/d.txt",
                             "p/keep/e.bak", "p/x.bak/y.bak"})
        make(name);
    ASSERT_EQ(run(dos_delete_file, {path("p/#?.bak")}), 0);
    EXPECT_FALSE(exists(path("p/a.bak")));
    EXPECT_TRUE(exists(path("p/b.txt")));
    EXPECT_FALSE(exists(path("p/old.bak/c.bak")));
    EXPECT_TRUE(exists(path("p/old.bak/d.txt"))); // the pattern holds inside
    EXPECT_TRUE(exists(path("p/keep/e.bak")));    // not entered
    EXPECT_FALSE(exists(path("p/x.bak")));        // emptied, then removed
}

TEST_F(DeleteCopyTest, DeleteNeverFollowsLinks) {
    // The outside files are what a followed link would destroy. Their contents are compared at the
    // end, which also catches a file that was emptied but not removed.
    make("outside/keep.txt", "precious");
    make("outside/dir/inner.txt", "precious");
    make("tree/own.txt");
    fs::create_symlink(path("outside/keep.txt"), path("tree/file-link"));
    fs::create_symlink(path("outside/dir"), path("tree/dir-link"));
    // A dangling link has no target to examine, so a deletion that looked through links would miss
    // it and then fail to remove the tree.
    fs::create_symlink(path("nowhere"), path("tree/dangling"));
    fs::create_symlink(path("outside/dir"), path("top-link"));

    ASSERT_EQ(run(dos_delete_file, {path("tree")}), 0);
    EXPECT_FALSE(exists(path("tree")));
    // Here the link is the named object itself, not something met while walking a tree.
    ASSERT_EQ(run(dos_delete_file, {path("top-link")}), 0);
    EXPECT_FALSE(exists(path("top-link")));
    EXPECT_EQ(read_file(path("outside/keep.txt")), "precious");
    EXPECT_EQ(read_file(path("outside/dir/inner.txt")), "precious");
}

TEST_F(DeleteCopyTest, ProtectedFilesAndTheCallback) {
    make("d/locked");
    make("d/free");
    // The mask grants reading and writing and nothing else, which is enough to make DeleteFile
    // treat the file as protected.
    protect("d/locked", KV_FILE_READABLE | KV_FILE_WRITABLE);
    ASSERT_EQ(run(dos_delete_file, {path("d/locked")}), 0);
    EXPECT_TRUE(exists(path("d/locked"))); // skipped without a callback

    g_answer[1] = 0;
    // The answer 0 to the unprotect question skips just that file. The command goes on to the
    // unprotected one and still returns 0.
    ASSERT_EQ(run(dos_delete_file, {path("d/"), Arg::at(1), "data"}), 0);
    EXPECT_TRUE(exists(path("d/locked")));
    EXPECT_FALSE(exists(path("d/free")));
    ASSERT_EQ(g_messages.size(), 2u);
    // The order in which a directory is read is not fixed, so each message is matched by its
    // action and not by its position.
    for (const Message& m : g_messages) {
        EXPECT_TRUE(m.has_userdata);
        EXPECT_EQ(m.file, m.action == 1 ? path("d/locked") : path("d/free"));
    }

    g_messages.clear();
    g_answer[1] = 1; // unprotect, then the status message, then delete
    ASSERT_EQ(run(dos_delete_file, {path("d/locked"), Arg::at(1)}), 0);
    EXPECT_FALSE(exists(path("d/locked")));
    ASSERT_EQ(g_messages.size(), 2u);
    EXPECT_EQ(g_messages[0].action, 1);
    EXPECT_EQ(g_messages[1].action, 0);
    // This run passed no userdata argument, so the field must be absent from the message, not
    // merely empty.
    EXPECT_FALSE(g_messages[0].has_userdata);

    // A status answer of 1 aborts without an error.
    make("e/one");
    g_answer[0] = 1;
    ASSERT_EQ(run(dos_delete_file, {path("e"), Arg::at(1)}), 0);
    // The file is still there because the status message comes before the deletion it announces.
    EXPECT_TRUE(exists(path("e/one")));
    // An error inside the callback ends the command with it.
    g_answer[0] = 0;
    // The callback raises inside the command, and run reports the code through its protected call.
    // The file survives for the same reason as above.
    g_raise_in_callback = true;
    EXPECT_EQ(run(dos_delete_file, {path("e"), Arg::at(1)}), 1138);
    EXPECT_TRUE(exists(path("e/one")));
}

TEST_F(DeleteCopyTest, QuitDuringACallbackStopsSilently) {
    for (const char* name : {"q/1", "q/2", "q/3"})
        make(name);
    g_quit_in_callback = true;
    ASSERT_EQ(run(dos_delete_file, {path("q/"), Arg::at(1)}), 0);
    // One message and three remaining files show that the flag is looked at after the callback
    // returns and before the file it named is deleted.
    EXPECT_EQ(g_messages.size(), 1u);
    EXPECT_EQ(std::distance(fs::directory_iterator(path("q")), fs::directory_iterator()), 3);

    g_messages.clear();
    // The flag is still up from the deletion. Left so, the copy would start with a quit already
    // pending, and the test is about one that arrives midway.
    g_quit_flag = 0;
    // 40000 bytes need more than one block of 16384, so the quit after the first block leaves the
    // copy incomplete. The partial file must not stay behind.
    make("big", std::string(40000, 'b'));
    // An empty third argument keeps the source's name and lets the callback take the fourth place.
    ASSERT_EQ(run(dos_copy_file, {path("big"), path("out"), "", Arg::at(1)}), 0);
    EXPECT_EQ(g_messages.size(), 1u);
    EXPECT_FALSE(exists(path("out/big")));
}

TEST_F(DeleteCopyTest, CopyFilesIntoDirectories) {
    make("a.txt", "alpha");
    // The second argument is a directory, created when missing. The file keeps its own name unless
    // a third argument gives another.
    ASSERT_EQ(run(dos_copy_file, {path("a.txt"), path("newdir")}), 0);
    EXPECT_EQ(read_file(path("newdir/a.txt")), "alpha");
    ASSERT_EQ(run(dos_copy_file, {path("a.txt"), path("d"), "b.txt"}), 0);
    EXPECT_EQ(read_file(path("d/b.txt")), "alpha");
    // A new name is for a single file, so it is refused when the source is a directory.
    EXPECT_EQ(run(dos_copy_file, {path("d"), path("e"), "x"}), 1055);
    EXPECT_EQ(run(dos_copy_file, {"", ""}), 1055);
    EXPECT_EQ(run(dos_copy_file, {path("none"), path("e")}), 1286);

    // A copy onto the source itself is refused and the source is kept.
    ASSERT_EQ(run(dos_open_file, {1, path("a.txt")}), 0); // nothing else to do
    ASSERT_EQ(run(dos_close_file, {1}), 0);
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // Relative names are needed to reach the source as a.txt in ".". The directory belongs to the
    // whole process, so it is restored at the end of the test.
    ASSERT_EQ(chdir(dir.c_str()), 0);
    EXPECT_EQ(run(dos_copy_file, {"a.txt", "."}), 1055);
    EXPECT_EQ(read_file(path("a.txt")), "alpha");
    // Nor through another name of it: a link, or a hard link.
    fs::create_symlink(path("a.txt"), path("d/link"));
    // A hard link has a different path and is no link to resolve, so comparing names cannot detect
    // it. Opening it for writing would empty the source before the first read.
    fs::create_hard_link(path("a.txt"), path("d/hard"));
    for (const char* other : {"link", "hard"}) {
        EXPECT_EQ(run(dos_copy_file, {"a.txt", "d", other}), 1055) << other;
        EXPECT_EQ(read_file(path("a.txt")), "alpha") << other;
    }
    // A destination inside the source tree would copy itself without end.
    EXPECT_EQ(run(dos_copy_file, {"", "sub"}), 1055);
    // The directory d/deeper does not exist yet, so the refusal cannot depend on finding the
    // destination on disk.
    EXPECT_EQ(run(dos_copy_file, {"d", "d/deeper"}), 1055);
    ASSERT_EQ(chdir(cwd), 0);
}

TEST_F(DeleteCopyTest, CopyTreeKeepsContentsCommentsAndDates) {
    make("src/top.txt", "top");
    // 70000 bytes is four blocks of 16384 and a rest of 4464, so a lost or repeated block would
    // show in the comparison.
    make("src/sub/deep/leaf.bin", std::string(70000, 'l'));
    make("src/sub/mid.txt", "mid");
    fs::create_directories(path("src/empty"));
    make("outside.txt", "out");
    fs::create_symlink(path("src/sub"), path("src/dir-link")); // not followed
    const kvDateStamp date = {11323, 600, 50};                 // a day in 2009
    for (const char* name : {"src/top.txt", "src/sub/mid.txt", "src/sub", "src/sub/deep"}) {
        ASSERT_TRUE(os_file_set_comment(path(name).c_str(), (std::string("note ") + name).c_str()));
    }
    // Dates are set once the tree is complete, because creating an entry changes the modification
    // time of its directory.
    for (const char* name : {"src/top.txt", "src/sub/mid.txt", "src/sub/deep", "src/sub"})
        ASSERT_TRUE(os_file_set_date(path(name).c_str(), &date));

    ASSERT_EQ(run(dos_copy_file, {path("src"), path("dst")}), 0);
    // The link was rightly left out of the copy, but diff would report it as a difference, so it
    // is taken out of the source first.
    fs::remove(path("src/dir-link"));
    EXPECT_FALSE(exists(path("dst/dir-link")));
    EXPECT_EQ(std::system(("diff -r '" + path("src") + "' '" + path("dst") + "'").c_str()), 0);
    // Directories are checked along with files. A directory keeps its date only if the copy sets
    // it after filling that directory.
    for (const char* name : {"top.txt", "sub/mid.txt", "sub", "sub/deep"}) {
        kvFileInfo from, to;
        kvLock a = os_file_lock((path("src/") + name).c_str(), 0);
        kvLock b = os_file_lock((path("dst/") + name).c_str(), 0);
        ASSERT_TRUE(a && b) << name;
        ASSERT_EQ(os_file_examine(a, &from), 0);
        ASSERT_EQ(os_file_examine(b, &to), 0);
        EXPECT_STREQ(to.comment, from.comment) << name;
        EXPECT_EQ(to.date.days, from.date.days) << name;
        EXPECT_EQ(to.date.minutes, from.date.minutes) << name;
        EXPECT_EQ(to.flags, from.flags) << name;
        os_file_unlock(a);
        os_file_unlock(b);
    }
    // With a pattern only matching names are copied, directories included.
    ASSERT_EQ(run(dos_copy_file, {path("src/#?.txt"), path("only")}), 0);
    EXPECT_TRUE(exists(path("only/top.txt")));
    // The directory sub does not match the pattern, so it is not entered either, although
    // sub/mid.txt inside it would match.
    EXPECT_FALSE(exists(path("only/sub")));
}

TEST_F(DeleteCopyTest, CopyCallbackAnswers) {
    make("big", std::string(40000, 'b'));
    // Status after each block of 16384 bytes.
    ASSERT_EQ(run(dos_copy_file, {path("big"), path("o"), "", Arg::at(1), 5}), 0);
    // The 40000 bytes go as 16384, 16384 and 7232, so copied reads 16384, 32768 and 40000 in the
    // three messages.
    ASSERT_EQ(g_messages.size(), 3u);
    EXPECT_EQ(g_messages[0].copied, 16384);
    EXPECT_EQ(g_messages[2].copied, 40000);
    EXPECT_EQ(g_messages[2].filesize, 40000);
    EXPECT_EQ(g_messages[0].source, path("big"));
    EXPECT_EQ(g_messages[0].destination, path("o/big"));
    EXPECT_TRUE(g_messages[0].has_userdata);

    // Overwrite asked; 0 skips the file.
    g_messages.clear();
    write_file(path("o/big"), "old");
    ASSERT_EQ(run(dos_copy_file, {path("big"), path("o"), "", Arg::at(1)}), 0);
    ASSERT_EQ(g_messages.size(), 1u);
    EXPECT_EQ(g_messages[0].action, 1);
    EXPECT_EQ(read_file(path("o/big")), "old");

    // A protected destination: overwrite, then unprotect, then the copy.
    g_messages.clear();
    protect("o/big", KV_FILE_READABLE);
    g_answer[1] = 1;
    g_answer[2] = 1;
    ASSERT_EQ(run(dos_copy_file, {path("big"), path("o"), "", Arg::at(1)}), 0);
    // The first two messages are the questions. At least one status message follows once both are
    // answered with 1.
    ASSERT_GE(g_messages.size(), 3u);
    EXPECT_EQ(g_messages[1].action, 2);
    EXPECT_EQ(read_file(path("o/big")).size(), 40000u);

    // Without a callback a protected destination is left alone.
    write_file(path("o/big"), "kept");
    protect("o/big", KV_FILE_READABLE);
    ASSERT_EQ(run(dos_copy_file, {path("big"), path("o")}), 0);
    EXPECT_EQ(read_file(path("o/big")), "kept");

    // A status answer of 1 deletes the partial copy and ends without error.
    g_messages.clear();
    g_answer[0] = 1;
    ASSERT_EQ(run(dos_copy_file, {path("big"), path("p"), "", Arg::at(1)}), 0);
    EXPECT_EQ(g_messages.size(), 1u);
    EXPECT_FALSE(exists(path("p/big")));
    // The abort removes the unfinished file but not the directory made for it.
    EXPECT_TRUE(fs::is_directory(path("p")));

    // A status answer that is not a number.
    g_answer_text = true;
    EXPECT_EQ(run(dos_copy_file, {path("big"), path("q"), "", Arg::at(1)}), 1190);
    EXPECT_FALSE(exists(path("q/big")));
}

} // namespace
