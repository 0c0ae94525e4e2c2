// The reentrant option parser: GNU permutation, "--", the "+" and "-" modes,
// arguments, long options, and independence of two states.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libsh/libsh_getopt.h"

namespace {

// Parses words and returns a trace: each option as "c" or "c=arg", '?' as
// "?c", non-options of "-" mode as "1=arg", then "|" and the remaining words.
std::string parse(std::vector<std::string> words, const char *optstring, const struct option *longopts = nullptr)
{
    // The pointers refer to the buffers of words, which is this function's own copy and is not
    // resized afterwards. The parser may therefore reorder argv without touching the caller's
    // strings.
    std::vector<char *> argv;
    for (auto &w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    libsh_getopt_state st;
    // The state must be reset before the first call; a fresh one for each parse keeps the cases
    // apart.
    libsh_getopt_reset(&st);
    std::string trace;
    int32_t argc = (int32_t)words.size();
    for (int32_t c; (c = libsh_getopt_long_r(argc, argv.data(), optstring, longopts, nullptr, &st)) != -1;) {
        // optopt names the offending option. It is 0 when there is no letter to report, as for an
        // unknown long option, and the trace then shows a bare "?".
        if (c == '?' || c == ':')
            trace += std::string(1, (char)c) + (st.optopt ? std::string(1, (char)st.optopt) : "");
        else
            trace += c == 1 ? std::string("1") : std::string(1, (char)c);
        // An argument is not shown for "?", so error traces hold only the option letter.
        if (st.optarg && c != '?')
            trace += "=" + std::string(st.optarg);
        trace += " ";
    }
    trace += "|";
    // By the time -1 is returned, the options have been moved ahead of the other words: "cmd -a x
    // -b y" becomes "cmd -a -b x y" and optind is 3, leaving x and y.
    for (int32_t i = st.optind; i < argc; i++)
        trace += " " + std::string(argv[i]);
    return trace;
}

TEST(LibshGetopt, ShortOptionsAndPermutation)
{
    EXPECT_EQ(parse({"cmd", "-a", "x", "-b", "y"}, "ab"), "a b | x y");
    EXPECT_EQ(parse({"cmd", "-ab", "x"}, "ab"), "a b | x");
    EXPECT_EQ(parse({"cmd", "x", "-c", "val", "y"}, "c:"), "c=val | x y");
    EXPECT_EQ(parse({"cmd", "-cval"}, "c:"), "c=val |");
    // The "--" itself is consumed, and what follows it stays a plain word even when it looks like
    // an option.
    EXPECT_EQ(parse({"cmd", "-a", "--", "-b"}, "ab"), "a | -b");
    EXPECT_EQ(parse({"cmd", "x", "--", "-b"}, "ab"), "| x -b");
    // A leading "+" stops at the first plain word, while a leading "-" hands each plain word back
    // in its place as option 1.
    EXPECT_EQ(parse({"cmd", "x", "-a"}, "+ab"), "| x -a");
    EXPECT_EQ(parse({"cmd", "x", "-a", "y"}, "-ab"), "1=x a 1=y |");
    EXPECT_EQ(parse({"cmd", "-"}, "ab"), "| -");
    // With "::" the argument is optional and is taken only when attached: -oz gives z, and the
    // separate w stays a plain word.
    EXPECT_EQ(parse({"cmd", "-o"}, "o::"), "o |");
    EXPECT_EQ(parse({"cmd", "-oz", "w"}, "o::"), "o=z | w");
}

TEST(LibshGetopt, ErrorsAreReportedAndParsingGoesOn)
{
    testing::internal::CaptureStderr();
    EXPECT_EQ(parse({"cmd", "-x", "-a"}, "a"), "?x a |");
    EXPECT_EQ(parse({"cmd", "-c"}, "c:"), "?c |");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("cmd: invalid option -- x\n"), std::string::npos) << err;
    EXPECT_NE(err.find("cmd: option requires an argument -- c\n"), std::string::npos) << err;
    testing::internal::CaptureStderr();
    // A leading ":" in the option string silences the message and returns ":" for a missing
    // argument, so the caller can tell it from an unknown option.
    EXPECT_EQ(parse({"cmd", "-c"}, ":c:"), ":c |");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(LibshGetopt, LongOptions)
{
    // With a null flag pointer the parser returns the last field of the row. The all-zero row ends
    // the table.
    static const struct option longopts[] = {
        {"verbose", no_argument, nullptr, 'v'},
        {"value", required_argument, nullptr, 'V'},
        {"name", optional_argument, nullptr, 'n'},
        {nullptr, 0, nullptr, 0},
    };
    EXPECT_EQ(parse({"cmd", "--verbose", "x"}, "v", longopts), "v | x");
    EXPECT_EQ(parse({"cmd", "--value=3", "--value", "4"}, "", longopts), "V=3 V=4 |");
    // A unique prefix is enough: --verb can only be verbose, and --va below only value, but --v
    // fits both and is an error.
    EXPECT_EQ(parse({"cmd", "--verb"}, "", longopts), "v |");
    EXPECT_EQ(parse({"cmd", "--name", "x"}, "", longopts), "n | x");
    EXPECT_EQ(parse({"cmd", "--name=x"}, "", longopts), "n=x |");
    testing::internal::CaptureStderr();
    EXPECT_EQ(parse({"cmd", "--v"}, "", longopts), "? |");
    EXPECT_EQ(parse({"cmd", "--va", "1"}, "", longopts), "V=1 |");
    EXPECT_EQ(parse({"cmd", "--bogus"}, "", longopts), "? |");
    // An argument given to an option that takes none, or missing where one is required, is
    // reported with that option's own letter in optopt.
    EXPECT_EQ(parse({"cmd", "--verbose=1"}, "", longopts), "?v |");
    EXPECT_EQ(parse({"cmd", "--value"}, "", longopts), "?V |");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("ambiguous"), std::string::npos) << err;
    EXPECT_NE(err.find("unrecognized option '--bogus'"), std::string::npos) << err;
}

TEST(LibshGetopt, TwoStatesDoNotInterfere)
{
    // Strings are used because the parser takes writable char pointers, which literals do not
    // give.
    std::string a0 = "cmd", a1 = "-a", a2 = "-b";
    char *argv[] = {a0.data(), a1.data(), a2.data(), nullptr};
    libsh_getopt_state s1, s2;
    libsh_getopt_reset(&s1);
    libsh_getopt_reset(&s2);
    // Parsing starts at 1 to skip the command name, and a nonzero opterr means that errors are
    // printed.
    EXPECT_EQ(s1.optind, 1);
    EXPECT_EQ(s1.opterr, 1);
    EXPECT_EQ(s1.optopt, '?');
    EXPECT_EQ(libsh_getopt_r(3, argv, "ab", &s1), 'a');
    EXPECT_EQ(libsh_getopt_r(3, argv, "ab", &s2), 'a');
    // The first state runs to its end while the second stands after -a. The second must then still
    // return b, which fails if the position inside argv were shared. Both can use one argv because
    // it has no plain words to move.
    EXPECT_EQ(libsh_getopt_r(3, argv, "ab", &s1), 'b');
    EXPECT_EQ(libsh_getopt_r(3, argv, "ab", &s1), -1);
    EXPECT_EQ(libsh_getopt_r(3, argv, "ab", &s2), 'b');
}

}  // namespace
