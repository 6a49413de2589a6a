// The POSIX cksum checksum (CRC-32, polynomial 0x04C11DB7, most significant
// bit first, length appended, result complemented).
#pragma once

#include <cstdint>

uint32_t *init_posix_crc(uint32_t *state);
uint32_t *update_posix_crc(uint32_t *state, const void *bytes, int32_t count);
uint32_t *final_posix_crc(uint32_t *state, uint64_t length);
