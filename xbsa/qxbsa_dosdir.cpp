// Directory objects: entry lists split into 8 KB records and saved as XBSA objects.
#include "xbsa/qxbsa_dosdir.h"

#include <strings.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "liblocal/text/qjyesno.h"
#include "messages/attrlist.h"
#include "qvr/lib/savestream/ntattr.h"
#include "qvr/lib/protocols/objdesc.h"
#include "rpc/lib/xdr/xdr.h"
#include "rpc/lib/xdr/xdr_mem.h"
#include "xbsa/qxbsa_check.h"
#include "xbsa/qxbsa_message.h"
#include "xbsa/qxbsa_save.h"

namespace {

constexpr size_t kRecord = 8192;
// What a record spends besides its entries, on top of the stored descriptor.
constexpr uint64_t kFraming = 268;
constexpr const char *kDedup = "De-duplication backup";

void record_message(qxbsa_session_t *s, int type, const std::string &text)
{
    _qxbsa_message(s, type, QXBSA_FORM_LONG, text.c_str());
}

uint64_t entry_cost(const char *name)
{
    return ((strlen(name) + 3) & ~uint64_t(3)) + 12;
}

std::string continuation(size_t n)
{
    return "/<" + std::to_string(n) + ">/";
}

dosdirentry *new_entry(const std::string &name)
{
    auto *e = static_cast<dosdirentry *>(calloc(1, sizeof(dosdirentry)));
    if (e && !(e->name = strdup(name.c_str()))) {
        free(e);
        e = nullptr;
    }
    return e;
}

// The encoded size of the stored form of d, or -1.
int64_t descriptor_cost(qxbsa_session_t *s, ObjectDescriptor *d, char *buffer)
{
    qxbsa_object_descriptor_t stored{};
    if (_qxbsa_init_xdr_objectdescriptor(s, &stored, d, nullptr))
        return -1;
    XDR xdrs;
    __qjmo_xdrmem_create(&xdrs, buffer, static_cast<int>(kRecord), XDR_ENCODE);
    const bool ok = xdr_qxbsa_objectdescriptor_t(&xdrs, &stored);
    const int64_t length = ok ? static_cast<int64_t>(XDR_GETPOS(&xdrs)) : -1;
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_qxbsa_objectdescriptor_t), &stored);
    return length;
}

// Where each record's entries start: a record takes entries in list order
// while its base and their costs stay within 8192 bytes, room kept for the
// continuation entry that ends every record but the last. Empty when an
// entry alone cannot fit.
std::vector<dosdirentry *> record_starts(dosdirentry *list, uint64_t base)
{
    std::vector<dosdirentry *> starts;
    if (base + entry_cost("/<9999999>/") > kRecord)
        return starts;
    const uint64_t room = kRecord - base - entry_cost("/<9999999>/");
    uint64_t used = 0;
    for (dosdirentry *e = list; e; e = e->next) {
        const uint64_t c = entry_cost(e->name);
        if (c > room)
            return {};
        if (starts.empty() || used + c > room) {
            starts.push_back(e);
            used = 0;
        }
        used += c;
    }
    if (starts.empty())
        starts.push_back(nullptr);
    return starts;
}

// Cuts the list at the starts, each record but the last ended by a new
// entry naming the next one. False when an entry could not be made; the
// records are separate lists either way.
bool cut_records(const std::vector<dosdirentry *> &starts)
{
    bool ok = true;
    for (size_t i = 0; i + 1 < starts.size(); ++i) {
        dosdirentry *last = starts[i];
        while (last->next != starts[i + 1])
            last = last->next;
        last->next = ok ? new_entry(continuation(i + 1)) : nullptr;
        ok = ok && last->next;
    }
    return ok;
}

void set_path(ObjectDescriptor *d, const std::string &path)
{
    snprintf(d->objectName.pathName, sizeof d->objectName.pathName, "%s", path.c_str());
}

// The records' saves: continuations first, the head object last.
int save_records(qxbsa_session_t *s, ObjectDescriptor *d, const std::vector<dosdirentry *> &records,
                 char *buffer)
{
    const std::string head = d->objectName.pathName;
    int r = 0;
    for (size_t i = 1; i < records.size() && r == 0; ++i) {
        const std::string name = head + continuation(i);
        if (name.size() >= sizeof d->objectName.pathName) {
            record_message(s, BSA_RC_OBJECTNAME_TOO_LONG, "directory continuation name too long");
            r = BSA_RC_OBJECTNAME_TOO_LONG;
            break;
        }
        set_path(d, name);
        r = _qxbsa_encode_save_dosdir(s, d, records[i], buffer);
    }
    set_path(d, head);
    if (r == 0)
        r = _qxbsa_encode_save_dosdir(s, d, records[0], buffer);
    return r;
}

}  // namespace

int _qxbsa_encode_save_dosdir(qxbsa_session_t *s, ObjectDescriptor *d, dosdirentry *list,
                              char *buffer)
{
    if (_qxbsa_check_bsahandle(s))
        return BSA_RC_BAD_HANDLE;
    if (int r = _qxbsa_enter(s, QXBSA_ID("_qxbsa_encode_save_dosdir"), d, list, buffer))
        return r;
    memset(buffer, 0, kRecord);
    XDR xdrs;
    // The length word counts itself, and the descriptor's reader takes that
    // many bytes after it: the encoding stops 4 bytes short of the buffer.
    __qjmo_xdrmem_create(&xdrs, buffer + 4, static_cast<int>(kRecord - 8), XDR_ENCODE);
    if (!xdr_dosdirentry(&xdrs, &list)) {
        record_message(s, BSA_RC_ABORT_SYSTEM_ERROR, "could not decode the xdr stream");
        return _qxbsa_return(s, BSA_RC_ABORT_SYSTEM_ERROR, d, list, buffer);
    }
    const uint32_t length = XDR_GETPOS(&xdrs) + 4;
    memcpy(buffer, &length, sizeof length);
    DataBlock block{0, 0, buffer};
    const BSA_Handle handle = reinterpret_cast<BSA_Handle>(s);
    int r = BSACreateObject(handle, d, &block);
    if (r == 0)
        r = BSAEndData(handle);
    return _qxbsa_return(s, r, d, list, buffer);
}

int _qxbsa_save_dosdir(qxbsa_session_t *s, ObjectDescriptor *d, dosdirentry *list)
{
    if (int r = _qxbsa_check_bsahandle(s)) {
        dosdirentry_free(list);
        return r;
    }
    if (int r = _qxbsa_enter(s, QXBSA_ID("_qxbsa_save_dosdir"), d, list)) {
        dosdirentry_free(list);
        return r;
    }
    if (!d || d->objectType != BSAObjectType_DIRECTORY) {
        dosdirentry_free(list);
        return _qxbsa_return(s, BSA_RC_INVALID_OBJECTTYPE, d);
    }
    std::vector<char> buffer(kRecord);
    const int64_t measured = descriptor_cost(s, d, buffer.data());
    if (measured < 0) {
        dosdirentry_free(list);
        record_message(s, BSA_RC_ABORT_SYSTEM_ERROR, "could not encode the xdr stream");
        return _qxbsa_return(s, BSA_RC_ABORT_SYSTEM_ERROR, d);
    }
    const std::vector<dosdirentry *> records = record_starts(list, static_cast<uint64_t>(measured) +
                                                                       kFraming);
    if (records.empty()) {
        dosdirentry_free(list);
        record_message(s, BSA_RC_ABORT_SYSTEM_ERROR,
                       "a directory entry does not fit into a directory record");
        return _qxbsa_return(s, BSA_RC_ABORT_SYSTEM_ERROR, d);
    }
    std::string was;
    if (const char *v = attrlist_getvalue(s->options.dedup_attrs, kDedup);
        qj_yesno(v, QJ_YES_NO_WORDS) == QJ_WORD_YES) {
        was = v;
        attrlist_set(&s->options.dedup_attrs, kDedup, "No");
        record_message(s, QXBSA_INFORMATION,
                       "Disable de-duplication during backup. Current status is " + was + ".");
    }
    int r = cut_records(records) ? save_records(s, d, records, buffer.data())
                                 : QXBSA_RC_ALLOCATION_FAILURE;
    for (dosdirentry *record : records)
        dosdirentry_free(record);
    if (!was.empty()) {
        attrlist_set(&s->options.dedup_attrs, kDedup, was.c_str());
        record_message(s, QXBSA_INFORMATION, "Restored de-duplication status to " + was + ".");
    }
    if (r == QXBSA_RC_ALLOCATION_FAILURE)
        _qxbsa_change_result(s, &r, BSA_RC_ABORT_SYSTEM_ERROR, 0);
    return _qxbsa_return(s, r, d);
}
