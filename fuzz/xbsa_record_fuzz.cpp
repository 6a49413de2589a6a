// A stored XBSA object as the index or a save-file header hands it over:
// byte 0 picks the client attribute type, byte 1 the length of the file id
// (the copy id), then the file id, then the client attributes. What decodes
// must fill a descriptor or fail cleanly, and compare against a query.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "fuzz/fuzz_common.h"
#include "fuzz/xbsa_fuzz_session.h"
#include "xbsa/qxbsa_check.h"
#include "xbsa/qxbsa_compare.h"
#include "xbsa/qxbsa_message.h"
#include "xbsa/qxbsa_result.h"

namespace {

qxbsa_session_t *session()
{
    static qxbsa_session_t *s = fuzzxbsa::open_session("xbsa_record_fuzz");
    return s;
}

char *copy(const uint8_t *p, size_t n)
{
    char *b = static_cast<char *>(malloc(n ? n : 1));
    if (n)
        memcpy(b, p, n);
    return b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    qxbsa_session_t *s = session();
    if (!s || size < 2)
        return 0;
    static const uint64_t types[] = {0x8061966, 0x8081966, 0x5281983};
    size_t fid_len = data[1];
    if (fid_len > size - 2)
        fid_len = size - 2;
    saverec rec{};
    rec.sr_size = 1234;
    rec.sr_savetime = 1700000000;
    rec.sr_catype = types[data[0] % 3];
    rec.sr_fid = {static_cast<uint32_t>(fid_len), copy(data + 2, fid_len)};
    size_t rest = size - 2 - fid_len;
    rec.sr_cattr = {static_cast<uint32_t>(rest), copy(data + 2 + fid_len, rest)};
    qxbsa_object_t *o = nullptr;
    int r = _qxbsa_decode_saverec(s, &o, &rec);
    if (r != 0) {
        FZ_CHECK(o == nullptr);
        xdr_saverec(&__xdr, &rec);
    } else {
        FZ_CHECK(o != nullptr);
        ObjectDescriptor d;
        _qxbsa_set_objectdescriptor(s, &d, o);
        QueryDescriptor q;
        _qxbsa_init_querydescriptor(&q);
        int m = _qxbsa_compare_query_result(s, o, &q);
        (void)m;
        _qxbsa_delete_qxbsa_object_t(s, o);
    }
    // The session's message list grows with every call: keep it short.
    _qxbsa_flush_message_list(s, &s->messages);
    qxbsa_clear_errorlist();
    return 0;
}
