// Growable vector of texts, with plain and quote-aware splitting (the shell
// splits its input lines with str_split_esape). Not locked: one owner at a time.
#pragma once

#include <cstdint>

constexpr uint32_t STR_VEC_COPY = 0x01;     // pushed texts are duplicated and owned
constexpr uint32_t STR_VEC_DEFAULT = 0x04;  // added when the low four bits are zero
constexpr uint32_t STR_VEC_NOCASE = 0x10;   // finds ignore letter case
constexpr uint32_t STR_VEC_NOEMPTY = 0x20;  // empty texts are not pushed
constexpr uint32_t STR_VEC_UNIQUE = 0x40;   // a text already present is not pushed again
constexpr uint32_t STR_VEC_OWN = 0x02;      // own: the object came from str_vector_new

struct str_vector {
    char **items;       // elements; null-terminated after every push and split
    int32_t count;      // number of elements
    int32_t capacity;   // allocated slots: 16, 32, 64 ...
    uint32_t flags;     // STR_VEC_* behaviour bits
    uint32_t own;       // STR_VEC_OWN when str_vector_free releases the object
    char *text;         // own copy of the last split source; split elements point into it
    int32_t text_size;  // size of that copy, reused when a new source fits
};

void str_vector_init(str_vector *vec, uint32_t flags);
str_vector *str_vector_new(uint32_t flags);  // null on allocation failure
// Releases owned elements and the text copy; count becomes 0.
void str_vector_clear(str_vector *vec);
// Clears, releases the items array, and the object itself when it is owned.
void str_vector_free(str_vector *vec);

// 0 (also when the flags skip the text), or -1 for a null text or no memory.
int32_t str_vector_push(str_vector *vec, const char *text);
// Index of the first equal element, else -1.
int32_t str_vector_find(const str_vector *vec, const char *text);
// Removes every equal element: 0 when at least one went, else -1.
int32_t str_vector_remove(str_vector *vec, const char *text);

// Copies src into the vector and cuts it at every character of delims; every
// piece, empty ones included, is pushed (unless STR_VEC_NOEMPTY). 0 or -1.
int32_t str_vector_split(const char *src, const char *delims, str_vector *vec);
// As str_vector_split, but delimiters inside quotes (any character of quotes
// toggles) do not cut; quote characters stay in the elements and a trailing
// empty element is dropped. An odd number of quote characters logs "syntax
// error\n" and gives -1.
int32_t str_split_esape(const char *src, const char *delims, const char *quotes, str_vector *vec);
