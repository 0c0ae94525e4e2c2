// Files by path: directories, existence, rename, whole-file reads and
// writes, status records, links and the directory walk.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <set>
#include <string>

#include "libpal/memory/os_mem.h"
#include "libpal/os/os_path.h"
#include "temp_dir.h"

namespace {

// Tests build their paths with p() below the directory of their own temp_dir, so the same short
// names can be used again in different tests. dir is a reference to tmp.path and not a copy.
class OsPath : public testing::Test {
protected:
    temp_dir tmp;
    const std::string &dir = tmp.path;
    std::string p(const char *name) const { return dir + "/" + name; }
};

TEST_F(OsPath, MkdirCreatesEveryLevelOnce)
{
    std::string abc = p("a/b/c");
    EXPECT_EQ(os_mkdir_p(abc.c_str()), 0);
    EXPECT_EQ(os_is_dir(abc.c_str()), 1);
    // Repeating the call on a complete path is a success, not an error.
    EXPECT_EQ(os_mkdir_p(abc.c_str()), 0);
    EXPECT_EQ(os_mkdir_p((dir + "\\x\\\\y").c_str()), 0);  // back-slashes and doubled separators
    EXPECT_EQ(os_is_dir(p("x/y").c_str()), 1);
    // The last component is taken as a file name: m/n is created, file.txt is not.
    EXPECT_EQ(os_mkdir_parent(p("m/n/file.txt").c_str()), 0);
    EXPECT_EQ(os_is_dir(p("m/n").c_str()), 1);
    EXPECT_EQ(os_path_exists(p("m/n/file.txt").c_str()), -1);
    // Without a separator there is no parent to create, and the call reports -1.
    EXPECT_EQ(os_mkdir_parent("noslash"), -1);
    ASSERT_EQ(os_write_text(p("file").c_str(), "x"), 0);
    // Cleared first, so that the value checked below comes from the failing call.
    errno = 0;
    EXPECT_EQ(os_mkdir(p("file").c_str(), 0755), -1);
    // A regular file in the way gives EACCES, where a plain mkdir would set EEXIST.
    EXPECT_EQ(errno, EACCES);
    EXPECT_EQ(os_mkdir_p(p("file/sub").c_str()), -1);
    EXPECT_EQ(os_mkdir(p("a").c_str(), 0755), 0);
    EXPECT_EQ(os_rmdir(p("a/b/c").c_str()), 0);
    EXPECT_EQ(os_path_exists(p("a/b/c").c_str()), -1);
}

TEST_F(OsPath, ExistenceAndDirectoryTests)
{
    ASSERT_EQ(os_write_text(p("f").c_str(), ""), 0);
    struct {
        std::string path;
        int32_t exists;
        int32_t is_dir;
    } cases[] = {{p("missing"), -1, -1}, {dir, 0, 1}, {p("f"), 1, 0}, {"file://" + p("f"), 1, 0}};
    for (const auto &c : cases) {
        EXPECT_EQ(os_path_exists(c.path.c_str()), c.exists) << c.path;
        EXPECT_EQ(os_is_dir(c.path.c_str()), c.is_dir) << c.path;
    }
}

TEST_F(OsPath, RenameRespectsOverwriteAndStampsTheTime)
{
    std::string a = p("a"), b = p("b");
    ASSERT_EQ(os_write_text(a.c_str(), "A"), 0);
    ASSERT_EQ(os_write_text(b.c_str(), "B"), 0);
    errno = 0;
    // Without the overwrite flag an existing target stops the rename, and both files must keep
    // their contents.
    EXPECT_EQ(os_rename(a.c_str(), b.c_str(), false), -1);
    EXPECT_EQ(errno, EEXIST);
    char *ta = os_read_file_text(a.c_str()), *tb = os_read_file_text(b.c_str());
    EXPECT_STREQ(ta, "A");
    EXPECT_STREQ(tb, "B");
    os_free(ta);
    os_free(tb);
    // Both times are set to 1000 seconds after the epoch. A rename keeps a file's modification
    // time by itself, so a recent one on b afterwards shows that os_rename stamped it.
    os_file_times old{OS_TIMES_ATIME | OS_TIMES_MTIME, 1000, 0, 1000, 0};
    ASSERT_EQ(os_set_times(a.c_str(), &old), 0);
    EXPECT_EQ(os_rename(a.c_str(), b.c_str(), true), 0);
    EXPECT_EQ(os_path_exists(a.c_str()), -1);
    os_file_stat_rec st;
    ASSERT_EQ(os_stat(b.c_str(), &st), 0);
    EXPECT_GT(st.mtime_sec, time(nullptr) - 60);
    EXPECT_EQ(os_rename(b.c_str(), p("c").c_str(), false), 0);
}

TEST_F(OsPath, TouchMakesParentsAndRefusesDirectories)
{
    std::string f = p("t/u/v.txt");
    EXPECT_EQ(os_touch(f.c_str()), 0);
    EXPECT_EQ(os_path_exists(f.c_str()), 1);
    ASSERT_EQ(os_write_text(f.c_str(), "kept"), 0);
    // Touching an existing file must not empty it, as the read below confirms.
    EXPECT_EQ(os_touch(f.c_str()), 0);
    char *t = os_read_file_text(f.c_str());
    EXPECT_STREQ(t, "kept");
    os_free(t);
    errno = 0;
    EXPECT_EQ(os_touch(dir.c_str()), -1);
    EXPECT_EQ(errno, EACCES);
}

TEST_F(OsPath, WholeFileReadsAndWrites)
{
    // The zero bytes in the middle and at the end would cut a string short, so the length has to
    // come from len and the comparison from memcmp.
    const char bin[] = {'a', 0, 'b', '\n', 0};
    std::string f = p("deep/dir/bin");
    EXPECT_EQ(os_write_bytes(f.c_str(), bin, sizeof bin), 0);
    uint32_t len = 0;
    char *data = static_cast<char *>(os_read_file(f.c_str(), &len));
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(len, sizeof bin);
    EXPECT_EQ(memcmp(data, bin, sizeof bin), 0);
    os_free(data);
    std::string big(100000, 'z');
    EXPECT_EQ(os_write_text(f.c_str(), big.c_str()), 0);  // replaces the old contents
    char *text = os_read_text(f.c_str());
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text), big);
    os_free(text);
    EXPECT_EQ(os_truncate(f.c_str(), 10), 0);
    data = static_cast<char *>(os_read_file(f.c_str(), &len));
    EXPECT_EQ(len, 10u);
    os_free(data);
    // A file whose recorded size is 0 is read to its end.
    text = os_read_file_text("/proc/self/status");
    ASSERT_NE(text, nullptr);
    EXPECT_NE(strstr(text, "Pid:"), nullptr);
    os_free(text);
    EXPECT_EQ(os_read_file(p("missing").c_str(), &len), nullptr);
    // A null text is refused with -1.
    EXPECT_EQ(os_write_text(p("missing/x").c_str(), nullptr), -1);
}

TEST_F(OsPath, CopyKeepsContentsAndMode)
{
    // The directory out does not exist yet, so the copy has to create it.
    std::string src = p("src"), dst = p("out/dst");
    std::string body(10000, 'c');
    ASSERT_EQ(os_write_text(src.c_str(), body.c_str()), 0);
    // Under the common umask of 022 a new file would get 0644, so finding 0640 on the copy shows
    // that the mode was carried over.
    ASSERT_EQ(os_chmod(src.c_str(), 0640), 0);
    EXPECT_EQ(os_copy_file(src.c_str(), dst.c_str()), 0);
    char *t = os_read_file_text(dst.c_str());
    // The fallback to "" turns a failed read into a failed comparison; building a std::string from
    // null is undefined.
    EXPECT_EQ(std::string(t ? t : ""), body);
    os_free(t);
    os_file_stat_rec st;
    ASSERT_EQ(os_stat(dst.c_str(), &st), 0);
    EXPECT_EQ(st.mode & 0777, 0640u);
    EXPECT_EQ(os_copy_file(p("none").c_str(), dst.c_str()), -1);
}

// A destination that is the source itself (another spelling, a hard link)
// must not be truncated before it is read.
TEST_F(OsPath, CopyOntoItselfKeepsTheFile)
{
    std::string src = p("self");
    ASSERT_EQ(os_write_text(src.c_str(), "keep me"), 0);
    ASSERT_EQ(os_link(src.c_str(), p("hard").c_str()), 0);
    // The second and third paths differ from src as text but lead to the same file. For the hard
    // link no comparison of names, even resolved ones, could show that.
    const std::string same[] = {src, dir + "//self", p("hard")};
    for (const std::string &dst : same) {
        EXPECT_EQ(os_copy_file(src.c_str(), dst.c_str()), -1) << dst;
        EXPECT_EQ(errno, EINVAL) << dst;
        char *t = os_read_file_text(src.c_str());
        EXPECT_STREQ(t, "keep me") << dst;
        os_free(t);
    }
}

TEST_F(OsPath, StatusRecordsAndLinks)
{
    std::string f = p("f"), link = p("l"), dangling = p("d");
    ASSERT_EQ(os_write_text(f.c_str(), "12345"), 0);
    ASSERT_EQ(os_symlink(f.c_str(), link.c_str()), 0);
    ASSERT_EQ(os_symlink(p("gone").c_str(), dangling.c_str()), 0);
    os_file_stat_rec st;
    // os_stat follows the link and reports the 5 bytes of its target, while os_lstat describes the
    // link.
    ASSERT_EQ(os_stat(link.c_str(), &st), 0);
    EXPECT_EQ(st.type, OS_FILE_T_FILE);
    EXPECT_EQ(st.size, 5u);
    ASSERT_EQ(os_lstat(link.c_str(), &st), 0);
    EXPECT_EQ(st.type, OS_FILE_T_LINK);
    ASSERT_EQ(os_stat(dangling.c_str(), &st), 0);  // falls back to the link itself
    EXPECT_EQ(st.type, OS_FILE_T_LINK);
    ASSERT_EQ(os_stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.type, OS_FILE_T_DIR);
    EXPECT_EQ(os_stat(p("gone").c_str(), &st), -1);

    os_file_times t{OS_TIMES_MTIME, 0, 0, 2000000000, 0};
    ASSERT_EQ(os_lset_times(link.c_str(), &t), 0);  // the link, not its target
    ASSERT_EQ(os_stat(f.c_str(), &st), 0);
    // The file was written moments ago, so it would show this time, which lies in 2033, only if
    // the call had followed the link.
    EXPECT_NE(st.mtime_sec, 2000000000);
    ASSERT_EQ(os_lstat(link.c_str(), &st), 0);
    EXPECT_EQ(st.mtime_sec, 2000000000);

    char real[4096];
    char resolved_dir[4096];
    // The temporary directory may itself lie behind a symbolic link, so the expected path is built
    // from its resolved form.
    ASSERT_NE(realpath(dir.c_str(), resolved_dir), nullptr);
    EXPECT_EQ(std::string(os_realpath(link.c_str(), real, sizeof real)), std::string(resolved_dir) + "/f");
    // A link without a target resolves to an empty string and not to null.
    EXPECT_STREQ(os_realpath(dangling.c_str(), real, sizeof real), "");
    EXPECT_EQ(os_link(f.c_str(), p("hard").c_str()), 0);
    ASSERT_EQ(os_stat(f.c_str(), &st), 0);
    EXPECT_EQ(st.nlink, 2u);
    EXPECT_EQ(os_mkfifo(p("fifo").c_str(), 0600), 0);
    EXPECT_EQ(os_unlink(p("fifo").c_str()), 0);

    FILE *s = os_fopen(("file://" + f).c_str(), "r");
    ASSERT_NE(s, nullptr);
    // With close-on-exec set, a program started by exec does not inherit the descriptor.
    EXPECT_TRUE(fcntl(fileno(s), F_GETFD) & FD_CLOEXEC);
    fclose(s);
}

TEST_F(OsPath, DirectoryWalk)
{
    ASSERT_EQ(os_mkdir_p(p("w/sub").c_str()), 0);
    ASSERT_EQ(os_write_text(p("w/a.txt").c_str(), "a"), 0);
    ASSERT_EQ(os_write_text(p("w/b.log").c_str(), "b"), 0);
    ASSERT_EQ(os_symlink(p("w/sub").c_str(), p("w/lnk").c_str()), 0);
    os_dir *d = os_dir_open(p("w").c_str(), nullptr);
    ASSERT_NE(d, nullptr);
    // The order of directory entries is not fixed, so names are gathered in a set, while the
    // indexes must still run 0, 1, 2, 3 as entries arrive.
    std::set<std::string> seen;
    uint32_t count = 0;
    while (const os_dir_entry *e = os_dir_next(d)) {
        EXPECT_EQ(e->index, count++);
        std::string name = e->name;
        seen.insert(name);
        if (name == "sub") {
            EXPECT_EQ(e->type, OS_DIR_TYPE_DIR);
        }
        if (name == "lnk") {
            // A link to a directory carries both bits, so a test for equality with OS_DIR_TYPE_DIR
            // alone would miss it.
            EXPECT_EQ(e->type, OS_DIR_TYPE_DIR | OS_DIR_TYPE_LINK);
        }
        if (name == "a.txt") {
            EXPECT_EQ(e->type, OS_DIR_TYPE_OTHER);
            EXPECT_EQ(e->stat.size, 1u);
        }
    }
    // Exactly these four names means that "." and ".." are not handed out.
    EXPECT_EQ(seen, (std::set<std::string>{"sub", "a.txt", "b.log", "lnk"}));
    // Position 3 is the last of the four entries, so one more call succeeds and the next returns
    // null. Position 5 lies past the end and is refused.
    EXPECT_EQ(os_dir_seek(d, 3), 0);
    ASSERT_NE(os_dir_next(d), nullptr);
    EXPECT_EQ(os_dir_next(d), nullptr);
    EXPECT_EQ(os_dir_seek(d, 5), -1);
    os_dir_close(d);

    // The bar separates alternative patterns. sub and lnk match neither, so they are left out.
    d = os_dir_open(p("w").c_str(), "*.txt|*.log");
    ASSERT_NE(d, nullptr);
    seen.clear();
    while (const os_dir_entry *e = os_dir_next(d))
        seen.insert(e->name);
    EXPECT_EQ(seen, (std::set<std::string>{"a.txt", "b.log"}));
    os_dir_close(d);
    EXPECT_EQ(os_dir_open(p("none").c_str(), nullptr), nullptr);
}

// An entry whose full path would not fit a path buffer still gets its own
// type and status.
TEST_F(OsPath, DirectoryWalkBelowALongPath)
{
    std::string deep = dir;
    const std::string part(200, 'd');
    // A round adds 201 characters, and the loop ends with a length from 3859 to 4059. The
    // directory still fits a 4096-byte path, but a slash and a 255-character name bring the total
    // to at least 4115.
    while (deep.size() + part.size() + 1 < 4060)
        deep += "/" + part;
    ASSERT_EQ(os_mkdir_p(deep.c_str()), 0);
    int dfd = open(deep.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(dfd, 0);
    const std::string name(255, 'f');
    // The file is created relative to the open directory, because its full path is longer than the
    // system accepts in one call.
    int fd = openat(dfd, name.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "xyz", 3), 3);
    close(fd);
    close(dfd);
    os_dir *d = os_dir_open(deep.c_str(), nullptr);
    ASSERT_NE(d, nullptr);
    // The directory holds just this one file, so the first entry must be it.
    const os_dir_entry *e = os_dir_next(d);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->name, name);
    EXPECT_EQ(e->type, OS_DIR_TYPE_OTHER);
    // The 3 bytes written above show that the status belongs to the entry itself.
    EXPECT_EQ(e->stat.size, 3u);
    EXPECT_EQ(e->stat.type, OS_FILE_T_FILE);
    os_dir_close(d);
}

}  // namespace
