/*
 * Builds the network packet for a record and takes a received one apart again. bsv_net_pack writes
 * header, identity, host name, record and trailer while moving one write position along. A
 * receiver calls bsv_parse_net_type first, which deciphers the buffer in place and checks it, and
 * then bsv_net_unwrap, which relies on both having been done. The one shared state is the identity
 * kept by bsv_net_self.
 */
#include "libbsv/bsv_net.h"

#include <bit>
#include <cstring>

#include "libbsv/bsv_type.h"
#include "libbsv/bsv_value.h"
#include "liblog/log2.h"
#include "libpal/env/pl_env.h"
#include "libpal/hash/hash_crc.h"
#include "libpal/hash/rc4.h"
#include "libpal/memory/mem_order.h"
#include "libpal/string/str_safe.h"
#include "libpal/tframe/app_frame.h"

namespace {

constexpr uint8_t k_magic[3] = {'b', 's', 'v'};
constexpr int32_t k_min_packet = 16;
constexpr int32_t k_off_flags = 3, k_off_len = 4, k_off_type = 6;
// Envelope fields, offsets in the packet.
constexpr int32_t k_off_sid = 8, k_off_bid = 16, k_off_stime = 24, k_off_ver = 32, k_off_app = 36, k_off_os = 38,
                  k_off_arch = 39, k_off_type_id = 40;

// Compares the packet's byte order flag with the host's order: a flagged packet is reversed on a
// little-endian host and read as it stands on a big-endian one.
bool header_swaps(const uint8_t *p)
{
    bool big = p[k_off_flags] & BSV_NET_F_BIG;
    return big != (std::endian::native == std::endian::big);
}

// RC4 is its own inverse, so packing and parsing share this. Bytes 0 to 3 stay clear because the
// receiver needs the magic and the cipher flag before deciphering.
void cipher(uint8_t *p, int32_t len, const uint8_t *key)
{
    rc4_ctx rc;
    rc4_init(&rc, key, BSV_NET_KEY_SIZE);
    rc4_crypt(&rc, p + k_off_len, p + k_off_len, (uint32_t)(len - k_off_len));
}

bsv_net_ident make_self()
{
    bsv_net_ident id{};
    id.sid = g_host_info.mac;
    id.bid = 0;
    id.stime = (uint64_t)g_host_info.start_sec;
    id.ver_id = g_app.ver_num;
    id.app_id = (uint16_t)bsv_app_id(g_app.app_name);
    id.os_id = g_host_info.os_code;
    id.arch_id = g_host_info.cpu_code;
    const char *host = g_host_info.host_name;
    if (host[0] == 0 || strcmp(host, "(none)") == 0)
        host = "none";
    str_safecopy_trunc(id.hostname, sizeof id.hostname, host);
    return id;
}

void put_ident(uint8_t *p, const bsv_net_ident *id, int32_t type_id)
{
    bsv_put_u64(p, k_off_sid, 0, id->sid);
    bsv_put_u64(p, k_off_bid, 0, id->bid);
    bsv_put_u64(p, k_off_stime, 0, id->stime);
    bsv_put_u32(p, k_off_ver, 0, id->ver_id);
    bsv_put_u16(p, k_off_app, 0, id->app_id);
    p[k_off_os] = id->os_id;
    p[k_off_arch] = id->arch_id;
    bsv_put_u16(p, k_off_type_id, 0, (uint16_t)type_id);
}

}  // namespace

const bsv_net_ident *bsv_net_self()
{
    // Host and application data must be in place before the first call; later changes never reach
    // this copy.
    static const bsv_net_ident self = make_self();
    return &self;
}

int32_t bsv_net_pack(void *packet, int32_t size, int32_t type_id, const void *record, int32_t len,
                     const uint8_t *key)
{
    if (!LOG2_ASSERT("bsv", packet != NULL && size >= BSV_NET_MAX) ||
        !LOG2_ASSERT("bsv", len >= 0 && (record != NULL || len == 0)))
        return -1;
    auto *p = (uint8_t *)packet;
    memcpy(p, k_magic, sizeof k_magic);
    p[k_off_flags] = BSV_NET_F_CRC | (key ? BSV_NET_F_CIPHER : 0);
    bsv_put_u16(p, k_off_type, 0, (uint16_t)BSV_TYPE_NET);
    put_ident(p, bsv_net_self(), type_id);
    // The strings stop one byte short of the limit: the trailer always fits.
    int32_t end = BSV_NET_MAX - 1, pos = BSV_NET_STR_OFF;
    // With host name "none" pos goes from 42 to 47; a 10-byte record takes it to 57 and total is
    // 58. A 2000-byte record finds room for 1424 bytes, so pos ends at 1471 and total is 1472.
    pos += bsv_put_str(p, pos, end, bsv_net_self()->hostname);
    pos += bsv_put_bytes(p, pos, end, record, len);
    int32_t total = pos + 1;
    // Length first, so that the CRC covers it; the cipher covers both.
    bsv_put_u16(p, k_off_len, 0, (uint16_t)total);
    p[pos] = hash_crc8(p + k_off_flags, (uint32_t)(pos - k_off_flags), 0);
    if (key)
        cipher(p, total, key);
    return total;
}

int32_t bsv_parse_net_type(void *packet, int32_t len, const uint8_t *key)
{
    if (!LOG2_ASSERT("bsv", packet != NULL))
        return -1;
    auto *p = (uint8_t *)packet;
    // Guards the header reads and the len - 1 arithmetic below.
    if (len < k_min_packet) {
        LOGD("bsv", "len=%d error: len<16 \n", len);
        return -1;
    }
    if (memcmp(p, k_magic, sizeof k_magic) != 0) {
        LOGD("bsv", "magic 0x%x-0x%x-0x%x error\n", p[0], p[1], p[2]);
        return -1;
    }
    uint8_t flags = p[k_off_flags];
    if (flags > 15) {
        LOGD("bsv", "ver=%d not supportd\n", flags >> 4);
        return -1;
    }
    if (flags & BSV_NET_F_CIPHER) {
        if (!key) {
            LOGD("bsv", "cipher key missing\n");
            return -1;
        }
        // The received len bounds the cipher, as the length field is itself still enciphered. The
        // flag stays set, so a second call on the same buffer would run RC4 again and scramble it.
        cipher(p, len, key);
    }
    if ((flags & BSV_NET_F_CRC) && hash_crc8(p + k_off_flags, (uint32_t)(len - 1 - k_off_flags), 0) != p[len - 1]) {
        LOGD("bsv", "crc check failed\n");
        return -1;
    }
    bool swap = header_swaps(p);
    int32_t dlen = mem_get_u16(swap, p, k_off_len);
    if (dlen != len) {
        LOGD("bsv", "len=%d dlen=%d endian=%d error: len!=dlen\n", len, dlen, flags & BSV_NET_F_BIG);
        return -1;
    }
    return mem_get_u16(swap, p, k_off_type);
}

int32_t bsv_net_unwrap(const void *packet, int32_t len, const uint8_t **rec, int32_t *rec_len)
{
    if (!LOG2_ASSERT("bsv", packet != NULL && rec != NULL && rec_len != NULL))
        return -1;
    auto *p = (const uint8_t *)packet;
    if (len <= BSV_NET_STR_OFF)
        return -1;
    bool swap = header_swaps(p);
    int32_t type = mem_get_u16(swap, p, k_off_type);
    if (type != BSV_TYPE_NET && type != BSV_TYPE_NET_BE)
        return -1;
    // The trailer is no part of the record. A 43-byte packet with a CRC leaves zero bytes to
    // search, so memchr finds nothing and the packet is refused.
    int32_t end = len - ((p[k_off_flags] & BSV_NET_F_CRC) ? 1 : 0);
    const void *zero = memchr(p + BSV_NET_STR_OFF, 0, (size_t)(end - BSV_NET_STR_OFF));
    if (!zero)
        return -1;
    *rec = (const uint8_t *)zero + 1;
    *rec_len = (int32_t)(p + end - *rec);
    // The envelope's own fields follow its type's byte order.
    bool big = type == BSV_TYPE_NET_BE;
    return mem_get_u16(big != (std::endian::native == std::endian::big), p, k_off_type_id);
}
