// GNU-style option parsing over a caller-owned state. The permutation keeps
// the skipped non-options in the window [first_nonopt, last_nonopt) and
// rotates it behind the options met since, so that at the end optind points
// at the first non-option and their order is kept.
#include "libsh/libsh_getopt.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

namespace {

enum ordering { k_permute = 0, k_require_order = 1, k_return_in_order = 2 };

// A lone "-" and an empty word both count as non-options.
bool is_nonoption(const char *word) { return word[0] != '-' || word[1] == 0; }

// Moves the non-options seen so far behind the options that followed them.
void exchange(char **argv, libsh_getopt_state *st)
{
    // With words prog a b -x, a window of [1, 3) and optind 4, the rotation gives prog -x a b and
    // the window becomes [2, 4).
    std::rotate(argv + st->first_nonopt, argv + st->last_nonopt, argv + st->optind);
    st->first_nonopt += st->optind - st->last_nonopt;
    st->last_nonopt = st->optind;
}

// Consumes the "+"/"-" prefix of the option string (once per word list).
const char *parse_prefix(const char *optstring, libsh_getopt_state *st)
{
    if (!st->initialized) {
        if (st->optind == 0)
            st->optind = 1;
        // The window starts empty at the first word to be read.
        st->first_nonopt = st->last_nonopt = st->optind;
        st->nextchar = nullptr;
        st->ordering = getenv("POSIXLY_CORRECT") ? k_require_order : k_permute;
        if (optstring[0] == '-')
            st->ordering = k_return_in_order;
        else if (optstring[0] == '+')
            st->ordering = k_require_order;
        st->initialized = 1;
    }
    // Runs on every call, not only the first, because the caller passes the whole option string
    // each time.
    if (optstring[0] == '-' || optstring[0] == '+')
        optstring++;
    return optstring;
}

// Skips non-options (permute mode) and handles "--". Returns false when the
// options are done.
bool advance(int32_t argc, char **argv, libsh_getopt_state *st)
{
    // A caller may set optind back between calls. The window must not reach past it, or the
    // rotation in exchange would get bounds in the wrong order.
    st->last_nonopt = std::min(st->last_nonopt, st->optind);
    st->first_nonopt = std::min(st->first_nonopt, st->optind);
    if (st->ordering == k_permute) {
        // If options were read since the window closed, they move in front of it. If the window is
        // empty, it restarts at optind. Otherwise it already ends at optind and the loop below
        // just extends it.
        if (st->first_nonopt != st->last_nonopt && st->last_nonopt != st->optind)
            exchange(argv, st);
        else if (st->last_nonopt != st->optind)
            st->first_nonopt = st->optind;
        while (st->optind < argc && is_nonoption(argv[st->optind]))
            st->optind++;
        st->last_nonopt = st->optind;
    }
    // The "--" itself also moves ahead of the skipped words: prog a -- b becomes prog -- a b. The
    // window then covers everything up to argc, and optind ends at 2, the index of a.
    if (st->optind != argc && strcmp(argv[st->optind], "--") == 0) {
        st->optind++;
        if (st->first_nonopt != st->last_nonopt && st->last_nonopt != st->optind)
            exchange(argv, st);
        else if (st->first_nonopt == st->last_nonopt)
            st->first_nonopt = st->optind;
        st->last_nonopt = argc;
        st->optind = argc;
    }
    if (st->optind == argc) {
        // Steps back to the skipped words, so the caller finds them all from optind onwards.
        if (st->first_nonopt != st->last_nonopt)
            st->optind = st->first_nonopt;
        return false;
    }
    return true;
}

int32_t missing_arg(bool colon) { return colon ? ':' : '?'; }

// Matches the text before any "=" as a prefix of the long names, so unique abbreviations work.
// Several matches are ambiguous only if they differ in has_arg, flag or val; otherwise the first
// one is used.
int32_t parse_long(int32_t argc, char **argv, const struct option *longopts, int32_t *longindex, bool colon,
                   libsh_getopt_state *st)
{
    const char *name = st->nextchar;
    size_t len = strcspn(name, "=");
    const struct option *found = nullptr;
    int32_t index = -1;
    bool ambiguous = false;
    for (int32_t i = 0; longopts[i].name; i++) {
        if (strncmp(longopts[i].name, name, len) != 0)
            continue;
        if (strlen(longopts[i].name) == len) {
            // An exact name wins over any abbreviation found earlier and clears the ambiguity:
            // with "verbose" and "ver" in the table, --ver selects "ver".
            found = &longopts[i], index = i, ambiguous = false;
            break;
        }
        if (!found)
            found = &longopts[i], index = i;
        else if (found->has_arg != longopts[i].has_arg || found->flag != longopts[i].flag ||
                 found->val != longopts[i].val)
            ambiguous = true;
    }
    const char *prog = argv[0];
    const char *word = argv[st->optind];
    // The word is consumed before any error return, so the next call goes on with the following
    // word instead of reporting this one again.
    st->optind++;
    st->nextchar = nullptr;
    if (ambiguous || !found) {
        if (st->opterr && !colon)
            fprintf(stderr, ambiguous ? "%s: option '%s' is ambiguous\n" : "%s: unrecognized option '%s'\n", prog,
                    word);
        // An unknown or ambiguous name has no val to report; the later errors put the option's val
        // here.
        st->optopt = 0;
        return '?';
    }
    const char *eq = name[len] == '=' ? name + len + 1 : nullptr;
    st->optarg = nullptr;
    if (eq && found->has_arg == no_argument) {
        if (st->opterr && !colon)
            fprintf(stderr, "%s: option '--%s' doesn't allow an argument\n", prog, found->name);
        st->optopt = found->val;
        return '?';
    }
    if (eq)
        st->optarg = const_cast<char *>(eq);
    else if (found->has_arg == required_argument) {
        if (st->optind >= argc) {
            if (st->opterr && !colon)
                fprintf(stderr, "%s: option '--%s' requires an argument\n", prog, found->name);
            st->optopt = found->val;
            return missing_arg(colon);
        }
        // The next word is taken whatever it looks like, so "--out -x" gives "-x" as the argument.
        st->optarg = argv[st->optind++];
    }
    if (longindex)
        *longindex = index;
    if (found->flag) {
        *found->flag = found->val;
        return 0;
    }
    return found->val;
}

void report_short(const char *prog, const char *fmt, int32_t c)
{
    fprintf(stderr, fmt, prog, c);
}

int32_t parse_short(int32_t argc, char **argv, const char *optstring, bool colon, libsh_getopt_state *st)
{
    // The cast keeps bytes above 127 positive, so that none of them can be mistaken for the -1
    // that ends parsing.
    int32_t c = (unsigned char)*st->nextchar++;
    // The colon marks arguments in the option string, so it must not be looked up as an option
    // itself.
    const char *entry = c == ':' || c == ';' ? nullptr : strchr(optstring, c);
    // Moves on only when the word is used up: in "-ab" the first call leaves optind alone and the
    // second advances it. The argument branches below rely on this, as optind then already points
    // at the next word.
    if (*st->nextchar == 0)
        st->optind++;
    if (!entry) {
        if (st->opterr && !colon)
            report_short(argv[0],
                         getenv("POSIXLY_CORRECT") ? "%s: illegal option -- %c\n" : "%s: invalid option -- %c\n", c);
        st->optopt = c;
        return '?';
    }
    if (entry[1] != ':')
        return c;
    st->optarg = nullptr;
    if (entry[2] == ':') {  // optional argument: only glued to the option
        if (*st->nextchar) {
            st->optarg = const_cast<char *>(st->nextchar);
            // The rest of the word is the argument, and the step above did not advance because
            // characters were left.
            st->optind++;
        }
    } else if (*st->nextchar) {
        st->optarg = const_cast<char *>(st->nextchar);
        st->optind++;
    } else if (st->optind >= argc) {
        if (st->opterr && !colon)
            report_short(argv[0], "%s: option requires an argument -- %c\n", c);
        st->optopt = c;
        c = missing_arg(colon);
    } else {
        st->optarg = argv[st->optind++];
    }
    // Makes the next call start on a new word even when the argument was the tail of this one.
    st->nextchar = nullptr;
    return c;
}

}  // namespace

void libsh_getopt_reset(libsh_getopt_state *st)
{
    // Clearing initialized makes the next parse read the prefix and POSIXLY_CORRECT again and open
    // a new window.
    memset(st, 0, sizeof(*st));
    st->optind = 1;
    st->opterr = 1;
    st->optopt = '?';
}

int32_t libsh_getopt_long_r(int32_t argc, char **argv, const char *optstring, const struct option *longopts,
                            int32_t *longindex, libsh_getopt_state *st)
{
    if (!st || !argv || !optstring || argc < 1)
        return -1;
    st->optarg = nullptr;
    optstring = parse_prefix(optstring, st);
    bool colon = optstring[0] == ':';
    // Characters left over from a bundle such as "-abc" are finished before another word is looked
    // at.
    if (!st->nextchar || *st->nextchar == 0) {
        if (!advance(argc, argv, st))
            return -1;
        char *word = argv[st->optind];
        // In permute mode advance has already skipped the non-options, so this is reached only in
        // the other two orderings.
        if (is_nonoption(word)) {
            if (st->ordering == k_require_order)
                return -1;
            st->optarg = argv[st->optind++];
            return 1;
        }
        // Without a long option table, "--foo" is read as short options, beginning with the
        // character "-".
        if (longopts && word[1] == '-') {
            st->nextchar = word + 2;
            return parse_long(argc, argv, longopts, longindex, colon, st);
        }
        st->nextchar = word + 1;
    }
    return parse_short(argc, argv, optstring, colon, st);
}

int32_t libsh_getopt_r(int32_t argc, char **argv, const char *optstring, libsh_getopt_state *st)
{
    return libsh_getopt_long_r(argc, argv, optstring, nullptr, nullptr, st);
}
