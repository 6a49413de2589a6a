// A recover stream as the storage node sends it to an XBSA restore: the
// object's save-file header, then its data sections (wrapped with checksum,
// encryption or compression, or not) up to the end section. What reads must
// be a whole object or fail cleanly; byte 0 picks the size of the caller's
// blocks and whether the first header is read, or the headers up to the
// object "/SAMPLE:/NODE0001" of the first header's save time and the copy id
// after its own, the objects before it skipped.
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "fuzz/fuzz_common.h"
#include "fuzz/xbsa_fuzz_session.h"
#include "qvr/lib/savestream/aes_wrap.h"
#include "qvr/lib/protocols/saverec.h"
#include "rpc/lib/xdr/xdr_mem.h"
#include "xbsa/qxbsa_message.h"
#include "xbsa/qxbsa_restore.h"
#include "xbsa/qxbsa_result.h"

namespace {

qxbsa_session_t *session()
{
    static qxbsa_session_t *s = [] {
        qxbsa_session_t *opened = fuzzxbsa::open_session("xbsa_restore_fuzz");
        if (!opened)
            return opened;
        // As a restore opens: encrypted sections are opened with the session's key.
        aes_key_init();
        set_aes_user_encryption_key(aes_decrypt_key);
        return opened;
    }();
    return s;
}

// The object the skipping read asks for, made from the stream's first
// header; absent when that does not decode.
qxbsa_object_t *wanted(qxbsa_session_t *s, std::vector<char> &bytes)
{
    XDR x;
    __qjmo_xdrmem_create(&x, bytes.data(), static_cast<int>(bytes.size()), XDR_DECODE);
    sfhead head{};
    qxbsa_object_t *o = nullptr;
    if (xdr_sfhead(&x, &head) && head.sf_more &&
        _qxbsa_decode_saverec(s, &o, &head.sf_saverec) == 0) {
        free(o->record.sr_filename);
        o->record.sr_filename = strdup("/SAMPLE:/NODE0001");
        o->copy_id.right += 1;
    }
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_sfhead), &head);
    XDR_DESTROY(&x);
    return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    qxbsa_session_t *s = session();
    if (!s || size < 1 || size > (1u << 24))
        return 0;
    static const uint32_t blocks[] = {1, 7, 4096, 65535, 1u << 20};
    std::vector<char> buf(blocks[data[0] % 5]);
    std::vector<char> bytes(data + 1, data + size);
    qxbsa_object_t *want = (data[0] / 5) % 2 ? wanted(s, bytes) : nullptr;
    qxbsa_restore_t *r = nullptr;
    FZ_CHECK(_qxbsa_create_qxbsa_restore_t(s, &r) == 0);
    XDR x;
    __qjmo_xdrmem_create(&x, bytes.data(), static_cast<int>(bytes.size()), XDR_DECODE);
    r->stream = &x;
    s->restore = r;
    int rc = want ? qxbsa_restore_read_wanted(s, r, want)
                  : _qxbsa_read_xdr_objectdescriptor(s, &r->current, r);
    if (rc == 0) {
        FZ_CHECK(r->current != nullptr);
        if (want)
            FZ_CHECK(strcmp(r->current->record.sr_filename, want->record.sr_filename) == 0);
        uint64_t total = 0;
        for (int i = 0; i < 100000; ++i) {
            DataBlock32 b = {static_cast<uint32_t>(buf.size()), 0, buf.data()};
            rc = _qxbsa_getdata32(s, &b);
            FZ_CHECK(b.numBytes <= buf.size());
            total += b.numBytes;
            if (rc != BSA_RC_MORE_DATA)
                break;
        }
        FZ_CHECK(rc == BSA_RC_MORE_DATA || rc == BSA_RC_NO_MORE_DATA ||
                 rc == BSA_RC_ABORT_SYSTEM_ERROR);
        (void)total;
    } else {
        FZ_CHECK(r->current == nullptr);
    }
    r->stream = nullptr;
    XDR_DESTROY(&x);
    s->restore = nullptr;
    FZ_CHECK(_qxbsa_delete_qxbsa_restore_t(s, r) == 0);
    if (want)
        _qxbsa_delete_qxbsa_object_t(s, want);
    _qxbsa_flush_message_list(s, &s->messages);
    qxbsa_clear_errorlist();
    return 0;
}
