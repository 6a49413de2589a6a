// The ways update_posix_crc can compute the checksum, open to tests and
// benchmarks so each one can be held against the bytewise reference. Each
// takes the running state and returns it advanced over n bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace posix_crc_paths {

uint32_t bytewise(uint32_t crc, const unsigned char *p, size_t n);

// Sixteen bytes per step through sixteen tables.
uint32_t slice16(uint32_t crc, const unsigned char *p, size_t n);

// Carry-less multiply folding; only when fold_supported().
bool fold_supported();
uint32_t fold(uint32_t crc, const unsigned char *p, size_t n);

// The same folding two blocks an instruction (256-bit carry-less multiply);
// only when wide_fold_supported().
bool wide_fold_supported();
uint32_t wide_fold(uint32_t crc, const unsigned char *p, size_t n);

}  // namespace posix_crc_paths
