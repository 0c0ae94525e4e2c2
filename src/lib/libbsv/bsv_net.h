// The network form of a record: a packet of at most 1472 bytes (one UDP
// datagram without fragments on Ethernet) holding an envelope record that
// wraps the record itself.
//
//   offset 0, 3 bytes   "bsv"
//   offset 3, 1 byte    flags: high 4 bits version (0); bit 0 big-endian
//                       fields; bit 1 CRC-8 trailer; bit 2 enciphered
//   offset 4, 2 bytes   total length, header and trailer included
//   offset 6, 2 bytes   record type (5, the envelope)
//   offset 8            the envelope record (schema BSV_SCHEMA_NET)
//   last byte           CRC-8 over bytes 3 .. length-2 (with bit 1)
//
// Enciphering is RC4 with a 16-byte key that sender and receiver share, keyed
// afresh for every packet and applied from offset 4 to the end. The packet is
// finished in this order: length (counting the CRC byte), CRC, cipher.
//
// The envelope carries this process's identity (host hardware address, start
// time, version, application, platform, host name), taken once on first use.
// Every function is reentrant; the identity is built once, thread-safely.
#pragma once

#include <cstdint>

constexpr int32_t BSV_NET_MAX = 1472;      // largest packet
constexpr int32_t BSV_NET_HEADER = 8;      // magic, flags, length, type
constexpr int32_t BSV_NET_FIXED = 34;      // fixed envelope fields
constexpr int32_t BSV_NET_STR_OFF = BSV_NET_HEADER + BSV_NET_FIXED;  // 42: hostname, then data
constexpr int32_t BSV_NET_KEY_SIZE = 16;   // RC4 key bytes

constexpr uint8_t BSV_NET_F_BIG = 0x01;
constexpr uint8_t BSV_NET_F_CRC = 0x02;
constexpr uint8_t BSV_NET_F_CIPHER = 0x04;

// What an envelope says about its sender.
struct bsv_net_ident {
    uint64_t sid;        // first hardware address as a number
    uint64_t bid;        // 0
    uint64_t stime;      // start-up time, seconds
    uint32_t ver_id;     // version packed: 0x01000000 for 1.0.0.0
    uint16_t app_id;     // from the application table, 0 when unknown
    uint8_t os_id;
    uint8_t arch_id;
    char hostname[128];  // "none" when the host gives none
};

// This process's identity, filled on the first call from the host record and
// the application descriptor, then kept.
const bsv_net_ident *bsv_net_self();

// Wraps the record (len bytes, of type type_id) into an envelope packet in
// packet (size >= BSV_NET_MAX): little-endian, CRC trailer, and enciphered
// with key (BSV_NET_KEY_SIZE bytes) unless key is null. Hostname and record
// are cut so that the packet, trailer included, stays within BSV_NET_MAX; a
// cut piece ends with a zero byte. Returns the packet length, or -1 for bad
// arguments (logged as an assertion).
int32_t bsv_net_pack(void *packet, int32_t size, int32_t type_id, const void *record, int32_t len,
                     const uint8_t *key);

// Checks a received packet of len bytes and returns its record type, or -1;
// an enciphered packet is deciphered in place with key (null refuses it:
// "cipher key missing\n"). Failures log at dbg level (tag "bsv"):
// "len=%d error: len<16 \n", "magic 0x%x-0x%x-0x%x error\n",
// "ver=%d not supportd\n", "crc check failed\n",
// "len=%d dlen=%d endian=%d error: len!=dlen\n".
int32_t bsv_parse_net_type(void *packet, int32_t len, const uint8_t *key);

// The record inside a checked (deciphered) envelope packet: points rec at its
// first byte, sets rec_len, and returns its type (type_id), or -1 when the
// packet is no well-formed envelope.
int32_t bsv_net_unwrap(const void *packet, int32_t len, const uint8_t **rec, int32_t *rec_len);
