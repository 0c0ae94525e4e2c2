/*
 * Turns a schema text into a table of field types, widths and offsets, then uses that table to
 * read records in place; separate helpers append fields to a record being built. bsv_value_init
 * runs schema_walk twice, once to count and once to fill, and then indexes the names. Reads check
 * the index, then go to number_at for fixed fields or to string_at, which has to walk the strings
 * before the wanted one.
 */
#include "libbsv/bsv_value.h"

#include <bit>
#include <cstddef>
#include <cstring>
#include <string_view>

#include "liblog/log2.h"
#include "libpal/memory/mem_order.h"
#include "libpal/memory/os_mem.h"
#include "libpal/string/str_safe.h"

namespace {

constexpr bool k_host_big = std::endian::native == std::endian::big;

// True when values stored in byte order endian must be reversed on this host.
bool swaps(int32_t endian) { return (endian == 1) != k_host_big; }

struct num_type {
    std::string_view name;
    int32_t type;
    int32_t width;
};
constexpr num_type k_num_types[] = {
    {"u8", VALUE_TYPE_U8, 1}, {"u16", VALUE_TYPE_U16, 2}, {"u32", VALUE_TYPE_U32, 4}, {"u64", VALUE_TYPE_U64, 8}};

const num_type *find_num_type(std::string_view name)
{
    for (const auto &t : k_num_types)
        if (t.name == name)
            return &t;
    return nullptr;
}

// Walks a schema, counting fields, and fills table when it is given (the
// first pass counts, the second fills). -1 after logging a bad item.
class schema_walk {
public:
    schema_walk(const char *schema, bsv_field *table) : schema_(schema), table_(table) {}

    // Takes one comma-separated item per turn. An empty schema or a trailing comma yields an empty
    // item, which is refused, so a successful run has counted at least one field.
    int32_t run()
    {
        std::string_view rest(schema_);
        for (;;) {
            size_t comma = rest.find(',');
            if (item(rest.substr(0, comma)) != 0)
                return -1;
            if (comma == std::string_view::npos)
                return 0;
            rest.remove_prefix(comma + 1);
        }
    }

    int32_t count() const { return count_; }
    int32_t str_idx() const { return str_idx_; }
    int32_t fixed() const { return fixed_; }

private:
    int32_t bad_item(std::string_view it)
    {
        LOGE("bsv", "buf=[%.*s] info=[%s] error\n", (int)it.size(), it.data(), schema_);
        return -1;
    }

    int32_t item(std::string_view it)
    {
        // The last dash splits the item, so a name may contain dashes: "a-b-u8" is the field "a-b"
        // of type u8.
        size_t dash = it.rfind('-');
        // Strings come last, once; every item needs a name and a type.
        if (it.size() > (size_t)BSV_ITEM_MAX || dash == std::string_view::npos || dash == 0 || str_idx_ >= 0)
            return bad_item(it);
        std::string_view names = it.substr(0, dash), type = it.substr(dash + 1);
        if (type == "str")
            return strings(it, names);
        const num_type *t = find_num_type(type);
        if (!t) {
            LOGE("bsv", "type=[%.*s] error\n", (int)type.size(), type.data());
            return -1;
        }
        if (names.find('|') != std::string_view::npos)
            return bad_item(it);
        // The running sum of widths is the next offset: "sec-u64,usec-u32,tag|msg-str" puts sec at
        // 0, usec at 8 and tag at 12; msg gets -1, str_idx_ becomes 2 and fixed_ 12.
        add(names, t->type, t->width, fixed_);
        fixed_ += t->width;
        return 0;
    }

    int32_t strings(std::string_view it, std::string_view names)
    {
        // Set before the names are added, so it is the index of the first one; from here on item()
        // refuses anything that follows.
        str_idx_ = count_;
        int32_t offset = fixed_;
        for (;;) {
            size_t bar = names.find('|');
            std::string_view name = names.substr(0, bar);
            if (name.empty())
                return bad_item(it);
            add(name, VALUE_TYPE_STRING, -1, offset);
            offset = -1;  // later strings follow from the lengths before them
            if (bar == std::string_view::npos)
                return 0;
            names.remove_prefix(bar + 1);
        }
    }

    void add(std::string_view name, int32_t type, int32_t width, int32_t offset)
    {
        // Without a table this just counts. Both passes take the same path, so the second cannot
        // write past the entries the first one counted.
        if (table_) {
            bsv_field *f = &table_[count_];
            size_t n = name.size() < (size_t)BSV_NAME_SIZE - 1 ? name.size() : (size_t)BSV_NAME_SIZE - 1;
            memcpy(f->name, name.data(), n);
            f->name[n] = 0;
            f->type = type;
            f->width = width;
            f->offset = offset;
        }
        count_++;
    }

    const char *schema_;
    bsv_field *table_;
    int32_t count_ = 0;
    int32_t str_idx_ = -1;
    int32_t fixed_ = 0;
};

// Enters every name with its position plus one; a repeated name (after the
// cut to 31 bytes) makes the schema ambiguous and is refused.
int32_t index_names(bsv_value_ctx *ctx)
{
    str_map_init(&ctx->names, 0);
    for (int32_t i = 0; i < ctx->count_idx; i++) {
        // Field 0 is stored as 1 to keep it apart from a null result; bsv_value_get_index
        // subtracts the 1, so null becomes -1.
        if (str_map_add(&ctx->names, ctx->val[i].name, (void *)(intptr_t)(i + 1)) != 0) {
            LOGE("bsv", "buf=[%s] info=[%s] error\n", ctx->val[i].name, ctx->schema);
            return -1;
        }
    }
    str_map_sort(&ctx->names);
    return 0;
}

// Counts first, so that val can be sized exactly and a malformed item is refused before anything
// is allocated. On failure ctx keeps what it has got so far, and the caller must release it with
// free_ctx.
int32_t fill_ctx(bsv_value_ctx *ctx, const char *schema, int32_t endian)
{
    schema_walk counting(schema, nullptr);
    if (counting.run() != 0)
        return -1;
    ctx->schema = os_strdup(schema);
    ctx->val = (bsv_field *)os_zmalloc((uint32_t)(counting.count() * sizeof(bsv_field)));
    if (!ctx->schema || !ctx->val)
        return -1;
    schema_walk filling(schema, ctx->val);
    // The result can be ignored: the same text has just passed the counting run.
    filling.run();
    ctx->count_idx = filling.count();
    ctx->str_idx = filling.str_idx() < 0 ? ctx->count_idx : filling.str_idx();
    ctx->fixed_size = filling.fixed();
    ctx->endian = endian;
    return index_names(ctx);
}

// Also runs on a context that fill_ctx left half done; members it never reached are still zero
// from os_zmalloc, the name map included.
void free_ctx(bsv_value_ctx *ctx)
{
    str_map_free(&ctx->names);
    os_free(ctx->val);
    os_free(ctx->schema);
    os_free(ctx);
}

bool valid_index(const bsv_value_ctx *ctx, int32_t idx)
{
    return LOG2_ASSERT("bsv", ctx!=NULL) && LOG2_ASSERT("bsv", idx >= 0) && LOG2_ASSERT("bsv", idx < ctx->count_idx);
}

// Offset of string field idx within the record, found by walking the strings
// before it; -1 when one of them, or the field itself, does not end within len.
int32_t string_offset(const bsv_value_ctx *ctx, const uint8_t *rec, int32_t len, int32_t idx)
{
    // With fixed_size 12 and the strings "ab" and "hi" in 18 bytes, the first starts at 12 and has
    // its zero byte at 14, so the second starts at 15. With len 17 the second zero byte is out of
    // reach and the result is -1.
    int32_t off = ctx->fixed_size;
    for (int32_t i = ctx->str_idx;; i++) {
        if (off >= len)
            return -1;
        const void *zero = memchr(rec + off, 0, (size_t)(len - off));
        if (!zero)
            return -1;
        if (i == idx)
            return off;
        off = (int32_t)((const uint8_t *)zero - rec) + 1;
    }
}

const char *string_at(const bsv_value_ctx *ctx, const void *record, int32_t len, int32_t idx)
{
    if (!record || len <= 0)
        return nullptr;
    int32_t off = string_offset(ctx, (const uint8_t *)record, len, idx);
    return off < 0 ? nullptr : (const char *)record + off;
}

// A numeric field of the record, false when it lies beyond len.
bool number_at(const bsv_value_ctx *ctx, const void *record, int32_t len, int32_t idx, uint64_t *out)
{
    const bsv_field *f = &ctx->val[idx];
    // Subtracting from len cannot overflow once len is known to be non-negative. A 4-byte field at
    // offset 8 passes with len 12 (8 > 8 is false) and fails with len 10 (8 > 6). On failure out
    // is left untouched.
    if (!record || len < 0 || f->offset > len - f->width) {
        LOGD("bsv", "idx=%d off=%d len=%d error: beyond record\n", idx, f->offset, len);
        return false;
    }
    bool swap = swaps(ctx->endian);
    switch (f->type) {
    case VALUE_TYPE_U8: *out = ((const uint8_t *)record)[f->offset]; break;
    case VALUE_TYPE_U16: *out = mem_get_u16(swap, record, (uint32_t)f->offset); break;
    case VALUE_TYPE_U32: *out = mem_get_u32(swap, record, (uint32_t)f->offset); break;
    default: *out = mem_get_u64(swap, record, (uint32_t)f->offset); break;
    }
    return true;
}

// A result of 0 may be the stored value or a failure; bsv_value_lookup tells the two apart.
uint64_t get_number(const bsv_value_ctx *ctx, const void *record, int32_t len, int32_t idx)
{
    if (!valid_index(ctx, idx) || !LOG2_ASSERT("bsv", ctx->val[idx].type!=VALUE_TYPE_STRING))
        return 0;
    uint64_t v = 0;
    return number_at(ctx, record, len, idx, &v) ? v : 0;
}

int32_t put_order(int32_t endian) { return swaps(endian) ? 1 : 0; }

}  // namespace

bsv_value_ctx *bsv_value_init(const char *schema, int32_t endian)
{
    LOGV("bsv", "==>\n");
    if (!LOG2_ASSERT("bsv", schema != NULL))
        return nullptr;
    auto *ctx = (bsv_value_ctx *)os_zmalloc(sizeof(bsv_value_ctx));
    if (!ctx)
        return nullptr;
    if (fill_ctx(ctx, schema, endian) != 0) {
        LOGD("bsv", "value_get_info failed\n");
        free_ctx(ctx);
        return nullptr;
    }
    return ctx;
}

void bsv_value_exit(bsv_value_ctx *ctx)
{
    if (!LOG2_ASSERT("bsv", ctx!=NULL))
        return;
    free_ctx(ctx);
}

int32_t bsv_value_get_count(const bsv_value_ctx *ctx) { return ctx ? ctx->count_idx : 0; }

const char *bsv_value_get_name(const bsv_value_ctx *ctx, int32_t idx)
{
    return valid_index(ctx, idx) ? ctx->val[idx].name : nullptr;
}

int32_t bsv_value_get_index(const bsv_value_ctx *ctx, const char *name)
{
    if (!ctx || !name)
        return -1;
    return (int32_t)(intptr_t)str_map_get(&ctx->names, name) - 1;
}

uint64_t bsv_value_get(const bsv_value_ctx *ctx, const void *record, int32_t len, int32_t idx)
{
    if (!valid_index(ctx, idx))
        return 0;
    if (ctx->val[idx].type == VALUE_TYPE_STRING)
        return (uint64_t)(uintptr_t)string_at(ctx, record, len, idx);
    uint64_t v = 0;
    return number_at(ctx, record, len, idx, &v) ? v : 0;
}

uint8_t bsv_value_get_u8(const bsv_value_ctx *ctx, const void *record, int32_t len, int32_t idx)
{
    // The cast keeps the low bits: a wider field holding 0x1234 reads as 0x34 here.
    return (uint8_t)get_number(ctx, record, len, idx);
}

uint16_t bsv_value_get_u16(const bsv_value_ctx *ctx, const void *record, int32_t len, int32_t idx)
{
    return (uint16_t)get_number(ctx, record, len, idx);
}

uint32_t bsv_value_get_u32(const bsv_value_ctx *ctx, const void *record, int32_t len, int32_t idx)
{
    return (uint32_t)get_number(ctx, record, len, idx);
}

uint64_t bsv_value_get_u64(const bsv_value_ctx *ctx, const void *record, int32_t len, int32_t idx)
{
    return get_number(ctx, record, len, idx);
}

const char *bsv_value_get_str(const bsv_value_ctx *ctx, const void *record, int32_t len, int32_t idx)
{
    if (!valid_index(ctx, idx) || !LOG2_ASSERT("bsv", ctx->val[idx].type==VALUE_TYPE_STRING))
        return nullptr;
    return string_at(ctx, record, len, idx);
}

int32_t bsv_value_lookup(const bsv_value_ctx *ctx, const void *record, int32_t len, const char *name,
                         bsv_value_out *out)
{
    // A null ctx or name gives -1 here, before ctx->val is touched. An index from the map is in
    // range, so valid_index is not needed.
    int32_t idx = bsv_value_get_index(ctx, name);
    if (idx < 0 || !out)
        return -1;
    // Filled before the read, so a field beyond the record still reports its type, with num 0 and
    // str null.
    out->type = ctx->val[idx].type;
    out->num = 0;
    out->str = nullptr;
    if (out->type == VALUE_TYPE_STRING) {
        out->str = string_at(ctx, record, len, idx);
        return out->str ? 0 : -1;
    }
    return number_at(ctx, record, len, idx, &out->num) ? 0 : -1;
}

int32_t bsv_put_bytes(uint8_t *buf, int32_t pos, int32_t end, const void *data, int32_t len)
{
    int32_t room = end - pos;
    if (!buf || room <= 0 || len <= 0 || !data)
        return 0;
    if (len <= room) {
        memcpy(buf + pos, data, (size_t)len);
        return len;
    }
    // With pos 10, end 14 and len 6, room is 4: three bytes are copied, byte 13 becomes zero and 4
    // is returned. The caller's position then equals end, and further calls add nothing.
    memcpy(buf + pos, data, (size_t)room - 1);
    buf[end - 1] = 0;
    return room;
}

int32_t bsv_put_str(uint8_t *buf, int32_t pos, int32_t end, const char *text)
{
    // A null text still takes one zero byte, so that the strings after it keep their place when
    // string_offset walks the record.
    if (!text)
        text = "";
    // The limit of INT32_MAX - 1 leaves room to count the terminator without overflow.
    return bsv_put_bytes(buf, pos, end, text, (int32_t)strnlen(text, (size_t)INT32_MAX - 1) + 1);
}

// No end is checked here, unlike in bsv_put_bytes: the caller must make sure that pos + 2 lies
// within buf.
void bsv_put_u16(uint8_t *buf, int32_t pos, int32_t endian, uint16_t v)
{
    mem_put_u16(put_order(endian), buf, (uint32_t)pos, v);
}

void bsv_put_u32(uint8_t *buf, int32_t pos, int32_t endian, uint32_t v)
{
    mem_put_u32(put_order(endian), buf, (uint32_t)pos, v);
}

void bsv_put_u64(uint8_t *buf, int32_t pos, int32_t endian, uint64_t v)
{
    mem_put_u64(put_order(endian), buf, (uint32_t)pos, v);
}
