// The POSIX cksum checksum of the rest of a descriptor.
#include "qvr/lib/savestream/crcfile.h"

#include <cerrno>
#include <unistd.h>

#include "qvr/lib/savestream/crc/posix_crc.h"

// Feeds a descriptor from its current position through the init, update and final steps one read
// at a time, counting bytes along the way because the final step mixes the length into the
// checksum.
int crc(int fd, uint32_t *checksum, uint32_t *length)
{
    unsigned char block[16384];
    uint32_t state;
    init_posix_crc(&state);
    uint32_t total = 0;
    for (;;) {
        ssize_t n = read(fd, block, sizeof block);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return 1;
        }
        if (n == 0)
            break;
        update_posix_crc(&state, block, static_cast<int32_t>(n));
        total += static_cast<uint32_t>(n);
    }
    final_posix_crc(&state, total);
    // Either output pointer may be null when the caller does not want that value.
    if (checksum)
        *checksum = state;
    if (length)
        *length = total;
    return 0;
}
