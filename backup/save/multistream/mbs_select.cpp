// Emitter selection and the hard-link inode tables.
#include "backup/save/multistream/mbs_select.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <sys/select.h>

#include "backup/save/multistream/pss_options.h"
#include "liblocal/core/qjalloc.h"
#include "liblocal/net/qjsocket.h"
#include "messages/debug.h"

namespace {

unsigned long tid()
{
    return static_cast<unsigned long>(pthread_self());
}

int fail_selection()
{
    DPRINTF(0, "find_idle_emitter() (tid:%lu): ERROR: Could not get Emitter\n", tid());
    return -1;
}

}  // namespace

// Returns an index as soon as one emitter may take more work, and reads acknowledgements when all
// are beyond the window. Each round of reading starts the count again. A read error on one emitter
// fails the whole selection with -1.
int find_idle_emitter(mbs_emitter *emitters, int cnt)
{
    const uint32_t window = cnt == 1 ? 20 : 3;
    for (;;) {
        int candidate = -1;
        fd_set readset, errset;
        FD_ZERO(&readset);
        FD_ZERO(&errset);
        int nfds = 0;
        for (int i = 0; i < cnt; i++) {
            const uint32_t owed = emitters[i].e_seq - emitters[i].e_lastack;
            // An idle emitter wins at once, even over a candidate found earlier. Among busy ones
            // the last within the window is kept: with three emitters owing 2, 5 and 3 items,
            // index 2 is returned.
            if (owed == 0)
                return i;
            if (owed <= window)
                candidate = i;
            const int fd = emitters[i].fd_e2d[0];
            // FD_SET on a descriptor of FD_SETSIZE or more would write outside the set.
            if (fd >= 0 && fd < FD_SETSIZE) {
                FD_SET(fd, &readset);
                if (fd + 1 > nfds)
                    nfds = fd + 1;
            }
        }
        if (candidate >= 0)
            return candidate;
        if (nfds == 0)
            return fail_selection();
        errset = readset;
        if (PSS_timeout) {
            int interrupted = 0;
            const int r = pre_read_peek_block_timeout_retry(__LINE__, nullptr, nfds, &readset,
                                                            &errset, &interrupted);
            // A signal sends control back to the top, where the sets, which select may have
            // changed, are built afresh.
            if (r < 0 && interrupted)
                continue;
            if (r < 0)
                return fail_selection();
        } else {
            const int r = qj_select(nfds, &readset, nullptr, &errset, nullptr);
            if (r < 0 && errno == EINTR)
                continue;
            if (r < 0)
                return fail_selection();
        }
        // No wait is asked for, since select has just reported these descriptors readable.
        for (int i = 0; i < cnt; i++) {
            const int fd = emitters[i].fd_e2d[0];
            if (fd >= 0 && fd < FD_SETSIZE && FD_ISSET(fd, &readset) &&
                !event_read(&emitters[i], 0))
                return fail_selection();
        }
        for (int i = 0; i < cnt; i++) {
            const int fd = emitters[i].fd_e2d[0];
            if (fd >= 0 && fd < FD_SETSIZE && FD_ISSET(fd, &errset)) {
                DPRINTF(0, "find_idle_emitter() (tid:%lu): ERROR: errorfdset for Emitter_%d ...\n",
                        tid(), i);
                return fail_selection();
            }
        }
    }
}

// The binary search relies on the ascending order that record_link_inode() keeps. In {3, 8, 12,
// 20} a search for 8 probes 12, then 8. An empty table is skipped without touching its null
// pointer, and the lowest emitter index holding the inode wins.
int find_link_inode(const mbs_emitter *emitters, int cnt, uint32_t inode)
{
    for (int i = 0; i < cnt; i++) {
        const mbs_emitter &e = emitters[i];
        uint32_t lo = 0, hi = e.e_nhashes;
        while (lo < hi) {
            const uint32_t mid = lo + (hi - lo) / 2;
            if (e.e_hashes[mid] == inode)
                return i;
            if (e.e_hashes[mid] < inode)
                lo = mid + 1;
            else
                hi = mid;
        }
    }
    return -1;
}

void grow_link_hashes(mbs_emitter *e)
{
    // Capacities run 0, 1, 3, 7, 15; the added 1 lets an empty table start growing.
    const uint32_t capacity = 2 * e->e_hashcap + 1;
    auto *grown = static_cast<uint32_t *>(xcalloc(capacity, sizeof(uint32_t)));
    // A first growth has no old table, so the copy is skipped rather than given a null source.
    if (e->e_nhashes)
        memcpy(grown, e->e_hashes, e->e_nhashes * sizeof(uint32_t));
    free(e->e_hashes);
    e->e_hashes = grown;
    e->e_hashcap = capacity;
}

void record_link_inode(mbs_emitter *e, uint32_t inode)
{
    if (e->e_nhashes == e->e_hashcap)
        grow_link_hashes(e);
    uint32_t at = e->e_nhashes++;
    e->e_hashes[at] = inode;
    // Larger entries move up one slot until the new one fits: adding 5 to {3, 8, 20} moves 20 and
    // then 8. An equal entry stops the move, so a duplicate is stored beside the first.
    while (at > 0 && e->e_hashes[at - 1] > inode) {
        e->e_hashes[at] = e->e_hashes[at - 1];
        e->e_hashes[--at] = inode;
    }
}

void dump_hashes(const mbs_emitter *emitters, int index)
{
    const mbs_emitter &e = emitters[index];
    for (uint32_t i = 0; i < e.e_nhashes; i++)
        DPRINTF(10, "dump_hashes() (tid:%lu): E_%d:hash[%d]=%lu\n", tid(), index,
                static_cast<int>(i), static_cast<unsigned long>(e.e_hashes[i]));
}
