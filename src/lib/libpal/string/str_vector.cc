/*
 * Keeps a growable, null-terminated array of string pointers, filled by single pushes or by
 * splitting a text. A split copies the source into the vector's own buffer, overwrites delimiters
 * with zeros and pushes the start of each piece. Without STR_VEC_COPY those elements point into
 * the buffer and last only until the next split, clear or free; with it they are separate copies
 * the vector releases. Initialise a vector before other calls, which rely on its zeroed fields.
 */
#include "libpal/string/str_vector.h"

#include <string.h>
#include <strings.h>

#include "liblog/log2.h"
#include "libpal/memory/os_mem.h"

static constexpr int32_t k_first_slots = 16;

void str_vector_init(str_vector *vec, uint32_t flags)
{
    if (!LOG2_ASSERT("pal", vec != nullptr))
        return;
    memset(vec, 0, sizeof *vec);
    // If none of the low four bits is set, the default is added and the higher bits are kept.
    vec->flags = (flags & 0x0F) ? flags : flags | STR_VEC_DEFAULT;
}

str_vector *str_vector_new(uint32_t flags)
{
    auto *vec = static_cast<str_vector *>(os_malloc(sizeof(str_vector)));
    if (!vec)
        return nullptr;
    str_vector_init(vec, flags);
    // Set after the init, which zeroes the struct; str_vector_free releases the struct itself only
    // when this bit is present.
    vec->own = STR_VEC_OWN;
    return vec;
}

// Releases owned elements and empties the list, keeping the text copy.
static void drop_items(str_vector *vec)
{
    // Ownership is judged by the current flag, so STR_VEC_COPY must not change while the vector
    // holds elements.
    if (vec->flags & STR_VEC_COPY)
        for (int32_t i = 0; i < vec->count; i++)
            os_free(vec->items[i]);
    vec->count = 0;
    if (vec->items)
        vec->items[0] = nullptr;
}

void str_vector_clear(str_vector *vec)
{
    if (!vec)
        return;
    drop_items(vec);
    os_free(vec->text);
    vec->text = nullptr;
    vec->text_size = 0;
}

void str_vector_free(str_vector *vec)
{
    if (!vec)
        return;
    str_vector_clear(vec);
    os_free(vec->items);
    vec->items = nullptr;
    vec->capacity = 0;
    if (vec->own & STR_VEC_OWN)
        os_free(vec);
}

// Keeps one slot beyond count free for the null terminator.
static int32_t grow(str_vector *vec)
{
    // With capacity 16, the 15th element still fits beside the terminator; the 16th push doubles
    // the array to 32.
    if (vec->count + 1 < vec->capacity)
        return 0;
    if (vec->capacity >= INT32_MAX / 2 / (int32_t)sizeof(char *))
        return -1;
    int32_t cap = vec->capacity ? vec->capacity * 2 : k_first_slots;
    auto *items = static_cast<char **>(os_realloc(vec->items, (uint32_t)cap * sizeof(char *)));
    if (!items)
        return -1;
    vec->items = items;
    vec->capacity = cap;
    return 0;
}

static bool same_text(const str_vector *vec, const char *a, const char *b)
{
    return (vec->flags & STR_VEC_NOCASE) ? strcasecmp(a, b) == 0 : strcmp(a, b) == 0;
}

int32_t str_vector_push(str_vector *vec, const char *text)
{
    if (!LOG2_ASSERT("pal", vec != nullptr) || !text)
        return -1;
    if ((vec->flags & STR_VEC_NOEMPTY) && !*text)
        return 0;
    // The comparison follows STR_VEC_NOCASE, so the first spelling stays and a skipped duplicate
    // still counts as success.
    if ((vec->flags & STR_VEC_UNIQUE) && str_vector_find(vec, text) >= 0)
        return 0;
    // Room is secured before the text is duplicated, so a failed growth leaves no copy to release.
    if (grow(vec) != 0)
        return -1;
    char *item = const_cast<char *>(text);
    if ((vec->flags & STR_VEC_COPY) && !(item = os_strdup(text)))
        return -1;
    vec->items[vec->count++] = item;
    vec->items[vec->count] = nullptr;
    return 0;
}

int32_t str_vector_find(const str_vector *vec, const char *text)
{
    for (int32_t i = 0; vec && text && i < vec->count; i++)
        if (same_text(vec, vec->items[i], text))
            return i;
    return -1;
}

int32_t str_vector_remove(str_vector *vec, const char *text)
{
    if (!vec || !text)
        return -1;
    int32_t kept = 0;
    // Compacts in place: kept never passes i, so survivors keep their order and all matches go in
    // one pass.
    for (int32_t i = 0; i < vec->count; i++) {
        char *item = vec->items[i];
        if (!same_text(vec, item, text))
            vec->items[kept++] = item;
        else if (vec->flags & STR_VEC_COPY)
            os_free(item);
    }
    bool removed = kept < vec->count;
    vec->count = kept;
    if (vec->items)
        vec->items[kept] = nullptr;
    return removed ? 0 : -1;
}

// Drops the old elements and copies src into the vector's text, reusing the
// old copy when it is large enough (or always releasing it when fresh is set).
static int32_t load_text(str_vector *vec, const char *src, bool fresh)
{
    drop_items(vec);
    size_t len = strlen(src);
    if (len >= (size_t)INT32_MAX)
        return -1;
    if (fresh || !vec->text || (size_t)vec->text_size < len + 1) {
        os_free(vec->text);
        // Zeroed before the allocation so that a failure leaves a null text with a matching size.
        vec->text_size = 0;
        vec->text = static_cast<char *>(os_malloc((uint32_t)len + 1));
        if (!vec->text)
            return -1;
        vec->text_size = (int32_t)len + 1;
    }
    memcpy(vec->text, src, len + 1);
    return 0;
}

// Cuts the loaded text at delimiters outside quotes (quotes may be null).
static int32_t cut_text(str_vector *vec, const char *delims, const char *quotes, bool keep_last_empty)
{
    // Guarantees an items array for the final terminator even if STR_VEC_NOEMPTY skips all pieces.
    if (grow(vec) != 0)
        return -1;
    char *start = vec->text;
    bool inside = false;
    for (char *p = vec->text; *p; p++) {
        // Any character of quotes toggles the state, whichever one opened it, and quote characters
        // stay in the piece.
        if (quotes && strchr(quotes, *p)) {
            inside = !inside;
            continue;
        }
        if (inside || !strchr(delims, *p))
            continue;
        *p = 0;
        if (str_vector_push(vec, start) != 0)
            return -1;
        start = p + 1;
    }
    if ((keep_last_empty || *start) && str_vector_push(vec, start) != 0)
        return -1;
    vec->items[vec->count] = nullptr;
    return 0;
}

int32_t str_vector_split(const char *src, const char *delims, str_vector *vec)
{
    if (!LOG2_ASSERT("pal", src != nullptr && delims != nullptr && vec != nullptr))
        return -1;
    if (load_text(vec, src, false) != 0)
        return -1;
    return cut_text(vec, delims, nullptr, true);
}

int32_t str_split_esape(const char *src, const char *delims, const char *quotes, str_vector *vec)
{
    if (!LOG2_ASSERT("pal", src != nullptr && delims != nullptr && vec != nullptr))
        return -1;
    if (load_text(vec, src, true) != 0)
        return -1;
    size_t nquotes = 0;
    for (const char *p = vec->text; quotes && *p; p++)
        nquotes += strchr(quotes, *p) != nullptr;
    // Runs after the load, so an odd quote count returns with the old elements already dropped.
    if (nquotes % 2) {
        LOGE("pal", "syntax error\n");
        return -1;
    }
    // A trailing delimiter yields a final empty piece only without quotes: "a," gives "a" and "",
    // while "'a,b',c," with quote "'" gives "'a,b'" and "c".
    if (nquotes == 0)
        return cut_text(vec, delims, nullptr, true);
    return cut_text(vec, delims, quotes, false);
}
