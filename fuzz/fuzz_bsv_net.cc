// Arbitrary bytes as a received packet, as a record of each system schema and
// as a schema text. Whatever the check accepts must unwrap within the packet;
// every field read must stay inside the record, strings ending within it; a
// record packed and checked again must come back as it went in.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "libbsv/bsv_net.h"
#include "libbsv/bsv_type.h"
#include "libbsv/bsv_value.h"
#include "liblog/log2.h"

namespace {

// The key the saved enciphered samples were made with.
const uint8_t kKey[BSV_NET_KEY_SIZE] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

void check(bool ok)
{
    if (!ok)
        abort();
}

// The typed readers agree with the generic one.
void check_typed(const bsv_value_ctx *ctx, const uint8_t *rec, int32_t len, int32_t i, uint64_t v)
{
    check(bsv_value_get_u64(ctx, rec, len, i) == v);
    check(bsv_value_get_u32(ctx, rec, len, i) == (uint32_t)v);
    check(bsv_value_get_u16(ctx, rec, len, i) == (uint16_t)v);
    check(bsv_value_get_u8(ctx, rec, len, i) == (uint8_t)v);
}

// Reads every field, the generic way, typed and by name, and checks where they lie.
void read_all(const bsv_value_ctx *ctx, const uint8_t *rec, int32_t len)
{
    const int32_t count = bsv_value_get_count(ctx);
    // Indexes outside the fields read nothing.
    for (int32_t bad : {-1, count}) {
        check(bsv_value_get_name(ctx, bad) == nullptr && bsv_value_get(ctx, rec, len, bad) == 0);
        check(bsv_value_get_str(ctx, rec, len, bad) == nullptr && bsv_value_get_u64(ctx, rec, len, bad) == 0);
    }
    for (int32_t i = 0; i < count; i++) {
        const char *name = bsv_value_get_name(ctx, i);
        int32_t at = bsv_value_get_index(ctx, name);  // a repeated name finds one of its fields
        check(at >= 0 && at < count && strcmp(bsv_value_get_name(ctx, at), name) == 0);
        bsv_value_out out{};
        int32_t r = bsv_value_lookup(ctx, rec, len, name, &out);
        uint64_t v = bsv_value_get(ctx, rec, len, i);
        if (ctx->val[i].type != VALUE_TYPE_STRING) {
            check(r != 0 || at != i || out.num == v);
            check_typed(ctx, rec, len, i, v);
            continue;
        }
        const char *str = bsv_value_get_str(ctx, rec, len, i);
        check(v == (uint64_t)(uintptr_t)str);
        if (at != i)
            continue;
        check((r == 0) == (out.str != nullptr));
        check(str == out.str);
        if (!str)
            continue;
        const char *end = (const char *)rec + len;
        check(str >= (const char *)rec && str < end);
        check(memchr(str, 0, (size_t)(end - str)) != nullptr);
    }
}

const bsv_value_ctx *context(int32_t type)
{
    static const bsv_value_ctx *ctx[7] = {};
    if (!ctx[type])
        ctx[type] = bsv_type_open_value(type);
    return ctx[type];
}

void packet_case(const uint8_t *data, size_t size)
{
    std::vector<uint8_t> packet(data, data + size);  // exact size: an overread is a finding
    int32_t len = (int32_t)size;
    int32_t type = bsv_parse_net_type(packet.data(), len, kKey);
    if (type < 0)
        return;
    check(type <= 0xffff);
    const uint8_t *rec = nullptr;
    int32_t rec_len = -1;
    if (bsv_net_unwrap(packet.data(), len, &rec, &rec_len) < 0)
        return;
    check(rec >= packet.data() && rec_len >= 0 && rec + rec_len <= packet.data() + len);
    std::vector<uint8_t> inner(rec, rec + rec_len);
    read_all(context(BSV_TYPE_LOG), inner.data(), rec_len);
}

void round_trip(const uint8_t *data, size_t size)
{
    int32_t len = size > 4000 ? 4000 : (int32_t)size;
    std::vector<uint8_t> packet(BSV_NET_MAX);
    const uint8_t *key = (len & 1) ? kKey : nullptr;
    int32_t n = bsv_net_pack(packet.data(), BSV_NET_MAX, 1, data, len, key);
    check(n >= 16 && n <= BSV_NET_MAX);
    check(bsv_parse_net_type(packet.data(), n, kKey) == BSV_TYPE_NET);
    const uint8_t *rec = nullptr;
    int32_t rec_len = 0;
    check(bsv_net_unwrap(packet.data(), n, &rec, &rec_len) == 1);
    if (rec_len == len) {
        check(len == 0 || memcmp(rec, data, (size_t)len) == 0);
        return;
    }
    check(n == BSV_NET_MAX && rec_len < len && rec[rec_len - 1] == 0);
    check(memcmp(rec, data, (size_t)rec_len - 1) == 0);
}

void schema_case(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    bsv_value_ctx *ctx = bsv_value_init(text.c_str(), (int32_t)(size & 1));
    if (!ctx)
        return;
    std::vector<uint8_t> rec(data, data + size);
    read_all(ctx, rec.data(), (int32_t)size);
    bsv_value_exit(ctx);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Refusals are logged; keep the run quiet.
    static const bool quiet = log2_ioctl(nullptr, LOG2_IOC_LEVEL, (void *)(intptr_t)LOG2_CRIT, 0) == 0;
    (void)quiet;
    packet_case(data, size);
    std::vector<uint8_t> rec(data, data + size);
    for (int32_t type : {BSV_TYPE_LOG, BSV_TYPE_LOG_BE, BSV_TYPE_LOG_EX, BSV_TYPE_NET})
        read_all(context(type), rec.data(), (int32_t)size);
    round_trip(data, size);
    schema_case(data, size);
    return 0;
}
