// Binary structured value records read field by field. A schema text names
// the fields of one record kind ("sec-u64,usec-u32,...,tag|file|msg-str");
// bsv_value_init parses it once into a value context, and every record of
// that schema is then read in place without copying.
//
// Record layout: the fixed fields one after the other in schema order, each
// with its width and no padding, in the context's byte order; then the string
// fields, each a text ending with a zero byte. A record's length comes from
// outside (a ring entry, a packet), and every read is checked against it: an
// offset, a width or a missing terminator beyond the record's end makes the
// read fail instead of reading past the record.
//
// A context is read-only after bsv_value_init: string offsets are computed
// for each read, so any number of threads may read records through one
// context at the same time.
#pragma once

#include <cstdint>

#include "libpal/string/str_map.h"

// Field type codes (the value of a field's type, and of bsv_value_out.type).
constexpr int32_t VALUE_TYPE_U8 = 0;
constexpr int32_t VALUE_TYPE_U16 = 2;
constexpr int32_t VALUE_TYPE_U32 = 4;
constexpr int32_t VALUE_TYPE_U64 = 6;
constexpr int32_t VALUE_TYPE_STRING = 20;

constexpr int32_t BSV_NAME_SIZE = 32;   // field name with its terminator (names cut to 31 bytes)
constexpr int32_t BSV_ITEM_MAX = 255;   // longest schema item

struct bsv_field {
    char name[BSV_NAME_SIZE];
    int32_t type;    // VALUE_TYPE_*
    int32_t width;   // 1, 2, 4 or 8; -1 for a string
    int32_t offset;  // fixed fields and the first string: offset in the record; later strings: -1
};

struct bsv_value_ctx {
    char *schema;       // copy of the schema text
    int32_t count_idx;  // number of fields
    int32_t str_idx;    // index of the first string field, count_idx when there is none
    int32_t endian;     // 0: fields stored little-endian, 1: big-endian
    int32_t fixed_size; // sum of the fixed widths = offset of the first string
    bsv_field *val;     // count_idx entries
    str_map names;      // sorted: field name -> index + 1 (as an integer in the value pointer)
};

// One field as bsv_value_lookup finds it.
struct bsv_value_out {
    int32_t type;     // VALUE_TYPE_*
    uint64_t num;     // numeric fields
    const char *str;  // string fields: the text inside the record
};

// Parses schema (byte order 0 or 1). Returns the context, or null: a bad item
// logs "buf=[%s] info=[%s] error\n" or "type=[%s] error\n" at err level and
// then "value_get_info failed\n" at dbg level. Free with bsv_value_exit.
bsv_value_ctx *bsv_value_init(const char *schema, int32_t endian);
// Frees ctx; null is refused as an assertion ("ctx!=NULL").
void bsv_value_exit(bsv_value_ctx *ctx);

int32_t bsv_value_get_count(const bsv_value_ctx *ctx);
// Name of field idx, null for an index out of range.
const char *bsv_value_get_name(const bsv_value_ctx *ctx, int32_t idx);
// Index of the field called name, -1 when there is none.
int32_t bsv_value_get_index(const bsv_value_ctx *ctx, const char *name);

// Field idx of the record of len bytes: a number converted from the record's
// byte order, or for a string field the address of the text inside the
// record. 0 for a bad index or a field beyond the record.
uint64_t bsv_value_get(const bsv_value_ctx *ctx, const void *record, int32_t len, int32_t idx);
// Numeric fields. A string field ("ctx->val[idx].type!=VALUE_TYPE_STRING") or
// an index out of range ("idx < ctx->count_idx") is an assertion at err
// level; those, and a field reaching beyond the record, give 0.
uint8_t bsv_value_get_u8(const bsv_value_ctx *ctx, const void *record, int32_t len, int32_t idx);
uint16_t bsv_value_get_u16(const bsv_value_ctx *ctx, const void *record, int32_t len, int32_t idx);
uint32_t bsv_value_get_u32(const bsv_value_ctx *ctx, const void *record, int32_t len, int32_t idx);
uint64_t bsv_value_get_u64(const bsv_value_ctx *ctx, const void *record, int32_t len, int32_t idx);
// A string field: the text inside the record, or null for a numeric field
// (assertion "ctx->val[idx].type==VALUE_TYPE_STRING"), an index out of range,
// or a string that does not end within the record.
const char *bsv_value_get_str(const bsv_value_ctx *ctx, const void *record, int32_t len, int32_t idx);

// Finds the field called name and fills out with its type and value. 0, or -1
// when the name is unknown or the field does not lie within the record.
int32_t bsv_value_lookup(const bsv_value_ctx *ctx, const void *record, int32_t len, const char *name,
                         bsv_value_out *out);

// Writing records. Each call appends at buf + pos without passing end (the
// end offset of the record area) and returns the number of bytes written.
// A text is written with its zero byte; one that does not fit is cut and its
// last byte within the limit becomes a zero byte. 0 when pos >= end.
int32_t bsv_put_str(uint8_t *buf, int32_t pos, int32_t end, const char *text);
// As bsv_put_str for len raw bytes: nothing is added when they fit whole; a
// cut piece ends with a zero byte at the limit.
int32_t bsv_put_bytes(uint8_t *buf, int32_t pos, int32_t end, const void *data, int32_t len);
// Fixed fields in byte order endian (0 little, 1 big) at any offset.
void bsv_put_u16(uint8_t *buf, int32_t pos, int32_t endian, uint16_t v);
void bsv_put_u32(uint8_t *buf, int32_t pos, int32_t endian, uint32_t v);
void bsv_put_u64(uint8_t *buf, int32_t pos, int32_t endian, uint64_t v);
