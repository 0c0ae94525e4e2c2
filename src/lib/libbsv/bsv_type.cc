/*
 * Answers lookups in constant tables: from a record type to its schema and byte order, and between
 * identity numbers and names. Record type queries go through find_type, and bsv_type_open_value
 * hands the row it finds to bsv_value_init. Identity lookups go through name_of and code_of, which
 * take the table's size from its type.
 */
#include "libbsv/bsv_type.h"

#include <iterator>

#include "liblog/log2.h"
#include "libpal/string/str_code.h"

namespace {

// Types 1 and 2 share a schema and differ in endian, which is passed on as the byte order flag of
// bsv_value_init.
struct type_row {
    int32_t type;
    const char *schema;
    int32_t endian;
};
constexpr type_row k_types[] = {
    {BSV_TYPE_LOG, BSV_SCHEMA_LOG, 0},    {BSV_TYPE_LOG_BE, BSV_SCHEMA_LOG, 1},
    {BSV_TYPE_LOG_EX, BSV_SCHEMA_LOG_EX, 0}, {BSV_TYPE_NET, BSV_SCHEMA_NET, 0},
    {BSV_TYPE_NET_BE, BSV_SCHEMA_NET, 1},
};

const type_row *find_type(int32_t type)
{
    for (const auto &row : k_types)
        if (row.type == type)
            return &row;
    return nullptr;
}

// The envelope stores these numbers in one byte, so an id must stay within 255.
constexpr code_name k_os[] = {
    {1, "windows"}, {2, "linux"}, {3, "macosx"}, {4, "iphone"}, {5, "freebsd"},
};
constexpr code_name k_arch[] = {
    {1, "x86"}, {2, "x64"}, {10, "arm64"}, {12, "armv4tl"}, {20, "mips"}, {24, "loongarch32"}, {25, "loongarch64"},
};
// This family's programs; "vexa" is the daemon itself.
constexpr code_name k_app[] = {
    {1, "vexa"},   {2, "vexad"}, {3, "vxsh"},   {4, "vxlog"}, {5, "vxrecv"},
    {6, "vxcap"}, {7, "vxweb"}, {8, "vxproxy"}, {9, "vxmon"}, {10, "vxtest"},
};

template <size_t N>
const char *name_of(int32_t code, const code_name (&table)[N])
{
    return code_table_name(code, 0, table, (int32_t)N);
}

template <size_t N>
int32_t code_of(const char *name, const code_name (&table)[N])
{
    return name ? code_table_code(name, table, (int32_t)N) : -1;
}

}  // namespace

bsv_value_ctx *bsv_type_open_value(int32_t type)
{
    const type_row *row = find_type(type);
    if (!row) {
        LOGE("bsv", "type=%d error: not found\n", type);
        return nullptr;
    }
    return bsv_value_init(row->schema, row->endian);
}

const char *bsv_type_schema(int32_t type)
{
    const type_row *row = find_type(type);
    return row ? row->schema : nullptr;
}

int32_t bsv_type_get_os_endian(int32_t type)
{
    const type_row *row = find_type(type);
    // Types 5 and 6 are in the table but refused here. A result of 0 can thus mean little-endian
    // or refused.
    if (!row || type > BSV_TYPE_LOG_EX) {
        LOGE("bsv", "type=%d error: not found\n", type);
        return 0;
    }
    return row->endian;
}

const char *bsv_os_name(int32_t os_id) { return name_of(os_id, k_os); }
int32_t bsv_os_id(const char *name) { return code_of(name, k_os); }
const char *bsv_arch_name(int32_t arch_id) { return name_of(arch_id, k_arch); }
int32_t bsv_arch_id(const char *name) { return code_of(name, k_arch); }
const char *bsv_app_name(int32_t app_id) { return name_of(app_id, k_app); }

int32_t bsv_app_id(const char *name)
{
    int32_t id = code_of(name, k_app);
    // Without this, the -1 for an unknown name would become 65535 in the envelope's 16-bit app_id.
    return id < 0 ? 0 : id;
}
