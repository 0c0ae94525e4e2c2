// Table-driven cyclic redundancy checks of 8, 16, 32 and 64 bits. Every
// function takes the caller's start value and returns the new value, so data
// fed in pieces, each started with the previous result, gives the checksum of
// the whole. The tables are constant data; any thread may call.
#pragma once

#include <cstdint>

// CRC-8, polynomial 0x07, not reflected; start taken as is, no final XOR
// (start 0 gives CRC-8/SMBUS). Null data logs an assertion and returns 0.
uint8_t hash_crc8(const void *data, uint32_t len, uint8_t start);

// CRC-16/UMTS, polynomial 0x8005, not reflected, no final XOR. The value is
// kept with its two bytes exchanged: the result is the CRC byte-swapped, and a
// start value is given in the same swapped form (a previous result continues).
uint16_t hash_crc16(const void *data, uint32_t len, uint16_t start);

// CRC-32 of IEEE 802.3 (reflected 0xEDB88320). The start is inverted on entry
// and the result on exit: start 0 gives the standard CRC, a previous result
// continues it.
uint32_t hash_crc32(const void *data, uint32_t len, uint32_t start);

// CRC-64/Jones, reflected (table polynomial 0x95AC9329AC4BC9B5); start taken
// as is, no final XOR.
uint64_t hash_crc64(const void *data, uint32_t len, uint64_t start);
