// The history of recent lines, and several threads logging to one context.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "liblog/log2.h"
#include "liblog/log2_hist.h"
#include "log2_helpers.h"

namespace {

// The copy is turned into a std::string by its terminator, so no length is passed back. A buffer
// of LOG2_HIST_SIZE is enough: the fullest history in these tests is 1023 bytes of text plus that
// terminator.
std::string text_of(const log2_hist *h)
{
    char buf[LOG2_HIST_SIZE];
    log2_hist_copy(h, buf, sizeof buf);
    return buf;
}

// The results of the single adds are ignored; the text left at the end is what a caller compares.
std::string add_all(log2_hist *h, const std::vector<std::string> &texts)
{
    for (const auto &t : texts)
        log2_hist_add(h, t.c_str(), (uint32_t)t.size());
    return text_of(h);
}

}  // namespace

TEST(Log2Hist, KeepsWholeLinesAndDropsTheOldest)
{
    log2_hist h;
    log2_hist_clear(&h);
    std::string a(500, 'a'), b(400, 'b'), c(300, 'c');
    a += '\n';
    b += '\n';
    c += '\n';
    // 501 + 401 fit; 301 more do not: the oldest line goes, the two newer stay.
    EXPECT_EQ(add_all(&h, {a, b, c}), b + c);
    // used counts the text with its line feeds but without the terminator: 401 + 301 = 702 here.
    EXPECT_EQ(h.used, b.size() + c.size());
    // Exactly full: 1023 bytes of text and the terminator.
    log2_hist_clear(&h);
    std::string full(1022, 'f');
    full += '\n';
    EXPECT_EQ(log2_hist_add(&h, full.c_str(), (uint32_t)full.size()), 0);
    EXPECT_EQ(h.used, 1023u);
    // The ring holds one line of 1023 bytes, so making room for two more bytes costs that whole
    // line and leaves just the new one.
    EXPECT_EQ(log2_hist_add(&h, "z\n", 2), 0);
    EXPECT_EQ(text_of(&h), "z\n");
}

TEST(Log2Hist, WrapsAroundLikeAFlatArea)
{
    // Lines of varied length cross the end of the ring again and again; the
    // text read back is always what a flat area dropping its oldest lines holds.
    log2_hist h;
    log2_hist_clear(&h);
    std::string flat;
    for (int i = 0; i < 500; i++) {
        // Lengths run from 2 bytes (i = 0) to 100 (i = 193: three digits, 96 dots, the line feed),
        // so the wrap falls at many different places in a line.
        std::string line = std::to_string(i) + std::string(i % 97, '.') + "\n";
        if (flat.size() + line.size() + 1 > LOG2_HIST_SIZE) {
            size_t drop = 0;
            // Whole lines go until at least line.size() bytes are free, even when fewer would do.
            // With 1000 bytes held and 50 to add, 27 would be enough, yet at least 50 go. The
            // search finds a line feed each time, because flat holds over 900 bytes at this point
            // and no line exceeds 100.
            while (drop < line.size())
                drop = flat.find('\n', drop) + 1;
            flat.erase(0, drop);
        }
        flat += line;
        ASSERT_EQ(log2_hist_add(&h, line.c_str(), (uint32_t)line.size()), 0);
        ASSERT_EQ(text_of(&h), flat) << i;
    }
}

TEST(Log2Hist, RefusesWhatCannotFit)
{
    log2_hist h;
    log2_hist_clear(&h);
    std::string small = "kept\n", big(2000, 'x');
    add_all(&h, {small});
    EXPECT_EQ(log2_hist_add(&h, big.c_str(), (uint32_t)big.size()), -1);
    EXPECT_EQ(text_of(&h), "kept\n");
    // One byte more than the 1023 that are accepted elsewhere, so this is the smallest refused
    // size. The refusal must come before any old line is dropped, hence the second look at the
    // kept text.
    std::string huge(1024, 'y');
    EXPECT_EQ(log2_hist_add(&h, huge.c_str(), (uint32_t)huge.size()), -1);
    EXPECT_EQ(text_of(&h), "kept\n");
}

TEST(Log2Hist, ContextHistoryHoldsTheLatestLines)
{
    log2_scoped s;
    log2_ioctl(s.c, LOG2_IOC_TERM_ON, (void *)(intptr_t)0, 0);
    log2_ioctl(s.c, LOG2_IOC_FLAGS_TEXT, (void *)"tid|func", 0);
    for (int i = 0; i < 100; i++)
        log2_print(s.c, LOG2_INFO, "tst", __FILE__, __LINE__, __func__, "entry %03d", i);
    // Too long for the history, so it must leave no trace there: the newest line stays "entry
    // 099".
    std::string big(2000, 'x');
    log2_print(s.c, LOG2_INFO, "tst", __FILE__, __LINE__, __func__, "%s", big.c_str());
    // Twice the size of the history, so that the limit of 1023 checked below comes from the
    // history and not from this buffer.
    char buf[2048];
    log2_get_history(s.c, buf, sizeof buf);
    auto lines = log2_lines(buf);
    ASSERT_FALSE(lines.empty());
    // Matching from the first character shows that the oldest line kept was not cut at its front.
    // The function name is TestBody because gtest makes each test body a method of that name.
    for (const auto &l : lines)
        EXPECT_TRUE(log2_match(l, (R"(^\[\d+\] TestBody\(\): entry \d{3}$)"))) << l;
    EXPECT_EQ(lines.back().substr(lines.back().size() - 9), "entry 099");
    EXPECT_LE(strlen(buf), 1023u);
}

// Threads log to the file and the history of one context at once: every line
// arrives whole, once.
TEST(Log2Concurrency, ThreadsNeverInterleaveNorLoseLines)
{
    log2_scoped s;
    log2_tmpdir dir;
    std::string path = dir.file("c.log");
    log2_ioctl(s.c, LOG2_IOC_TERM_ON, (void *)(intptr_t)0, 0);
    log2_ioctl(s.c, LOG2_IOC_FLAGS_TEXT, (void *)"time|tid|func", 0);
    ASSERT_EQ(log2_ioctl(s.c, LOG2_IOC_FILE, (void *)path.c_str(), 0), 0);
    log2_ioctl(s.c, LOG2_IOC_FILE_ON, (void *)(intptr_t)1, 0);
    constexpr int k_threads = 4, k_lines = 400;
    std::vector<std::thread> threads;
    // t is captured by copy, since the loop goes on changing it while the thread runs.
    for (int t = 0; t < k_threads; t++)
        threads.emplace_back([&s, t] {
            for (int i = 0; i < k_lines; i++)
                log2_print(s.c, LOG2_INFO, "tst", __FILE__, __LINE__, "worker", "t%d n%d %s", t, i,
                           std::string(i % 50, '-').c_str());
        });
    for (auto &th : threads)
        th.join();
    auto lines = log2_lines(log2_read_file(path));
    ASSERT_EQ(lines.size(), (size_t)(k_threads * k_lines));
    const char *shape = R"(^\d{4}-\d\d-\d\d [0-9:.]+ INFO  \d+ --- \[\d+\] tst worker\(\): t(\d) n(\d+) -*$)";
    // 1600 lines in the file and 1600 different (thread, number) pairs together mean that none is
    // missing and none came twice.
    std::set<std::pair<int, int>> seen;
    for (const auto &l : lines) {
        std::vector<std::string> m;
        ASSERT_TRUE(log2_match(l, shape, &m)) << l;
        seen.insert({std::stoi(m[0]), std::stoi(m[1])});
    }
    EXPECT_EQ(seen.size(), (size_t)(k_threads * k_lines));
    // The history keeps just the tail of the 1600 lines, so its lines are checked for shape and
    // not counted.
    char buf[2048];
    log2_get_history(s.c, buf, sizeof buf);
    for (const auto &l : log2_lines(buf))
        EXPECT_TRUE(log2_match(l, (R"(^[0-9:]+ \[\d+\] worker\(\): t\d n\d+ -*$)"))) << l;
}
