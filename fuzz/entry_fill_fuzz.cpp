// Entries filled from index records of the application name spaces: the first byte
// picks the record type, the second the entry's name space, the third the object
// type; the rest is the record's attribute blob, the descriptor's opaque bytes and
// the copy id. Every fill, decoded or not, is freed with its entry (the leak check).
#include <string>

#include "fuzz/fuzz_common.h"
#include "qvr/browser/engine/browse_entry.h"
#include "qvr/browser/engine/entry_fill.h"
#include "qvr/browser/engine/indexbr.h"
#include "qvr/lib/protocols/saverec.h"
#include "qvr/lib/protocols/objdesc.h"
#include "qvr/lib/sessstate/sessstate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 3)
        return 0;
    static const uint64_t types[] = {CATYPE_XBSA, CATYPE_APPMETA, 0x88888886,
                                     0x88888887,  0x88888888,     0x88888889};
    static const uint32_t spaces[] = {NS_MSSQL, NS_MSEXCH, NS_NOTES, NS_MEDI};
    static const char *rtypes[] = {"MSSQL", "MSEXCH", "NOTES", "MEDI"};
    const size_t ns_pick = data[1] % 4;
    std::string rest(reinterpret_cast<const char *>(data + 3), size - 3);
    set_client_namespace(spaces[ns_pick]);
    browse_entry *ep = indexbr_new_entry();
    FZ_CHECK(ep != nullptr);
    ep->e_name = strdup(data[2] & 0x80 ? "/" : "item");
    saverec sr{};
    sr.sr_catype = types[data[0] % 6];
    sr.sr_filename = const_cast<char *>("/fuzz");
    sr.sr_cattr.clientattr_len = static_cast<uint32_t>(rest.size());
    sr.sr_cattr.clientattr_val = rest.data();
    sr.sr_fid.fileid_len = static_cast<uint32_t>(rest.size());
    sr.sr_fid.fileid_val = rest.data();
    qxbsa_objectdescriptor_t desc{};
    desc.resource_type = const_cast<char *>(rtypes[ns_pick]);
    desc.object_type = data[2] & 7;
    desc.name.path_name = const_cast<char *>(data[2] & 8 ? "/a/" : "/a");
    desc.opaque_len = static_cast<uint32_t>(rest.size());
    desc.opaque_val = rest.data();
    const uint64_t type = sr.sr_catype;
    indexbr_fillentry(&sr, &desc, ep);
    FZ_CHECK(sr.sr_catype == type && sr.sr_cattr.clientattr_val == rest.data());
    if (data[2] & 0x40)
        exch_classify(ep, &desc);
    freeentry(ep);
    return 0;
}
