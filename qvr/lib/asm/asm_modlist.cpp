// The internal modules' save and recover lists in lookup order, handed to the walker at start.
#include "qvr/lib/asm/asm_modlist.h"

#include "qvr/lib/asm/modules/asm_compress.h"
#include "qvr/lib/asm/modules/asm_dmfasm.h"
#include "qvr/lib/asm/modules/asm_dvasm.h"
#include "qvr/lib/asm/modules/asm_miscasm.h"
#include "qvr/lib/asm/modules/asm_rawasm.h"
#include "qvr/lib/asm/modules/asm_ssdfasm.h"
#include "qvr/lib/asm/modules/asm_swapasm.h"
#include "qvr/lib/asm/modules/asm_xlate.h"
#include "qvr/lib/asm/recover/asm_frecover.h"
#include "qvr/lib/asm/recover/asm_olddata.h"
#include "qvr/lib/asm/recover/asm_rconflict.h"
#include "qvr/lib/asm/recover/asm_recover.h"
#include "qvr/lib/asm/walk/asm_io.h"
#include "qvr/lib/asm/walk/asm_registry.h"
#include "qvr/lib/savestream/asdf_chain.h"

namespace {

// The nine modes keep this order in every entry. Going through M makes a missing or surplus value
// a compile error instead of a silent shift of the fields.
#define M(when, holes, extra, atime, rem, skp, mnt, mtime, arch) \
    when, holes, extra, atime, rem, skp, mnt, mtime, arch
// A module with no functions of its own (the save state's serve it, no
// filter, no wrapper): only its name and modes set it apart.
#define NO_FUNCTIONS nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr
// NO_FUNCTIONS fills eight fields in asmsfunc order: query, count, save, savedata, filter, a
// number, read and wrapper. Two flags of 1 and the nine modes follow, so one PLAIN line differs
// from another in its name, link and modes alone.
#define PLAIN(sym, nxt, nm, ...) const asmsfunc sym = {nxt, nm, NO_FUNCTIONS, 1, 1, M(__VA_ARGS__)};

// Save list. Module functions arrive with their modules; absent slots keep
// the save state's functions.

const asmsfunc S_ocfsasm = {nullptr,
                            "ocfsasm",
                            ocfsasm_query,
                            nullptr,
                            ocfsasm_save,
                            nullptr,
                            nullptr,
                            0,
                            ocfsasm_read,
                            nullptr,
                            0,
                            1,
                            M(0, -1, 1, 0, 0, 0, -1, -1, -1)};
// The list is built from its end: ocfsasm has no next, and each later entry links to the one
// defined before it, so lookup meets them in reverse of this order. To insert a module, define it
// between two entries and relink the one after it. Here mnt is 1, as in no other save entry.
PLAIN(S_mntasm, &S_ocfsasm, "mntasm", 0, 0, 0, 0, -1, -1, 1, -1, -1)
const asmsfunc S_bigasm = {&S_mntasm,
                           "bigasm",
                           nullptr,
                           bigasm_count,
                           bigasm_save,
                           nullptr,
                           nullptr,
                           0,
                           nullptr,
                           nullptr,
                           0,
                           1,
                           M(-1, -1, 1, -1, -1, -1, -1, -1, -1)};
// Supplies its own count and save but no query or read. Both time modes, atime and mtime, are 0
// here, where bigasm has them at -1.
const asmsfunc S_dmfasm = {&S_bigasm,
                           "dmfasm",
                           nullptr,
                           dmfasm_count,
                           dmfasm_save,
                           nullptr,
                           nullptr,
                           0,
                           nullptr,
                           nullptr,
                           0,
                           1,
                           M(-1, -1, -1, 0, 0, 0, -1, 0, -1)};
// All nine modes are 0, as in no other save entry. The recover entry of this name has no function,
// so recover_sr sends such files to default_recover.
const asmsfunc S_headasm = {&S_dmfasm,
                            "headasm",
                            nullptr,
                            nullptr,
                            headasm_save,
                            nullptr,
                            nullptr,
                            0,
                            nullptr,
                            nullptr,
                            1,
                            1,
                            M(0, 0, 0, 0, 0, 0, 0, 0, 0)};
const asmsfunc S_rawasm = {&S_headasm,
                           "rawasm",
                           rawasm_query,
                           nullptr,
                           rawasm_save,
                           nullptr,
                           nullptr,
                           0,
                           rawasm_read,
                           nullptr,
                           0,
                           1,
                           M(0, -1, 1, 0, 0, 0, -1, -1, -1)};
// The single save entry with when set to 1; none of its other modes is 1.
PLAIN(S_always, &S_rawasm, "always", 1, 0, 0, 0, 0, 0, -1, -1, -1)
const asmsfunc S_swapasm = {&S_always,
                            "swapasm",
                            swapasm_query,
                            swapasm_count,
                            swapasm_save,
                            nullptr,
                            nullptr,
                            0,
                            nullptr,
                            nullptr,
                            0,
                            1,
                            M(0, 1, 1, 0, 0, 0, -1, -1, -1)};
// These three have one mode of 1 each: atime, mtime and holes. On the recover side holey has a
// function of its own, while atimeasm and mtimeasm fall back to default_recover.
PLAIN(S_atimeasm, &S_swapasm, "atimeasm", 0, 0, 0, 1, 0, 0, -1, -1, -1)
PLAIN(S_mtimeasm, &S_atimeasm, "mtimeasm", 0, 0, 0, 0, 0, 0, -1, 1, -1)
PLAIN(S_holey, &S_mtimeasm, "holey", 0, 1, 0, 0, 0, 0, -1, -1, -1)
const asmsfunc S_mailasm = {&S_holey,
                            "mailasm",
                            nullptr,
                            nullptr,
                            mailasm_save,
                            nullptr,
                            nullptr,
                            0,
                            nullptr,
                            nullptr,
                            0,
                            1,
                            M(0, 0, 0, 1, 0, 0, -1, -1, -1)};
// Only extra is 1, with no function on this side; on recover the name leads to logasm_recover.
PLAIN(S_logasm, &S_mailasm, "logasm", 0, 0, 1, 0, 0, 0, -1, -1, -1)
const asmsfunc S_compressasm = {&S_logasm,
                                "compressasm",
                                compressasm_query,
                                nullptr,
                                nullptr,
                                nullptr,
                                compressasm_filter,
                                55,
                                nullptr,
                                &Compress_wrapper,
                                1,
                                1,
                                M(0, 0, 0, 0, 0, 0, -1, -1, -1)};
// Uses the savedata slot, which no other save entry fills. There is no recover entry of this name
// in the list below: its recover function reaches the walker through asm_layer_install, as the
// seam's module_recover.
const asmsfunc S_dvasm = {&S_compressasm,
                          "dvasm",
                          nullptr,
                          nullptr,
                          nullptr,
                          dvasm_savedata,
                          nullptr,
                          0,
                          nullptr,
                          nullptr,
                          1,
                          1,
                          M(0, 0, 0, 0, 0, 0, -1, -1, -1)};
const asmsfunc S_aes = {&S_dvasm,
                        "aes",
                        nullptr,
                        nullptr,
                        nullptr,
                        nullptr,
                        nullptr,
                        0,
                        nullptr,
                        &Aes_wrapper,
                        1,
                        1,
                        M(0, 0, 0, 0, 0, 0, -1, -1, -1)};
// A wrapper module like aes, but with 100 in the number field, where compressasm has 55. The
// recover side has an entry too, with both a recover function and a filter.
const asmsfunc S_xlateasm = {&S_aes,
                             "xlateasm",
                             nullptr,
                             nullptr,
                             nullptr,
                             nullptr,
                             nullptr,
                             100,
                             nullptr,
                             &Xlate_wrapper,
                             1,
                             1,
                             M(0, 0, 0, 0, 0, 0, -1, -1, -1)};
// Same fields as xlateasm apart from name, link and wrapper, yet this name has no entry in the
// recover list.
const asmsfunc S_posixcrcasm = {&S_xlateasm,
                                "posixcrcasm",
                                nullptr,
                                nullptr,
                                nullptr,
                                nullptr,
                                nullptr,
                                100,
                                nullptr,
                                &PosixCRC_wrapper,
                                1,
                                1,
                                M(0, 0, 0, 0, 0, 0, -1, -1, -1)};
// skip sets both rem and skp; nullasm and null set skp alone and differ just in name and link.
// asm_modlist_install also hands S_null over by itself, so it must stay a named object as well as
// a link of the chain.
PLAIN(S_skip, &S_posixcrcasm, "skip", 0, 0, 0, 0, 1, 1, -1, -1, -1)
PLAIN(S_nullasm, &S_skip, "nullasm", 0, 0, 0, 0, 0, 1, -1, -1, -1)
PLAIN(S_null, &S_nullasm, "null", 0, 0, 0, 0, 0, 1, -1, -1, -1)
PLAIN(S_archivebitasm, &S_null, "archivebitasm", 0, 0, 0, 0, 0, 0, -1, -1, 1)
const asmsfunc S_ssdfasm = {&S_archivebitasm,
                            "ssdfasm",
                            ssdfasm_query,
                            ssdfasm_count,
                            ssdfasm_save,
                            nullptr,
                            nullptr,
                            0,
                            nullptr,
                            nullptr,
                            1,
                            1,
                            M(-1, -1, -1, -1, -1, -1, -1, -1, -1)};
// The head of the save list, so it must be defined last. It has no functions and all nine modes at
// -1.
PLAIN(S_uasm, &S_ssdfasm, "uasm", -1, -1, -1, -1, -1, -1, -1, -1, -1)
#undef M
#undef PLAIN
#undef NO_FUNCTIONS

#define R(sym, nxt, nm) const asmrfunc sym = {nxt, nm, nullptr, nullptr, nullptr};
#define RF(sym, nxt, nm, fn) const asmrfunc sym = {nxt, nm, fn, nullptr, nullptr};
#define RFF(sym, nxt, nm, fn, flt) const asmrfunc sym = {nxt, nm, fn, nullptr, flt};
#define RV(sym, nxt, nm, fn, vf) const asmrfunc sym = {nxt, nm, fn, vf, nullptr};
// The old form's filter of the compression module, in the shape the
// external module's data passes through.
int compress_data_filter(XDR *xdrs, unsigned char *data, uint32_t len, const char *name, char mode)
{
    return compress_filter(xdrs, data, len, name, mode);
}

// The verify slot passes the attributes as a third argument, which ssdfasm_verify does not take;
// the adapter drops it.
int ssdf_verify(svsess_t *ctx, sfhead *h, uca *)
{
    return ssdfasm_verify(ctx, h);
}
int cdsf_verify(svsess_t *ctx, sfhead *h, uca *)
{
    return cdsfasm_verify(ctx, h);
}
// recover_sr looks these names up from the ids in a save record, so a name must stay as saved
// streams spell it. Entries without a function, such as headasm and archivebitasm, are still
// needed: with one present the file goes to default_recover, without it the id counts as unknown
// and the data is skipped or given to the external module. uasm is again the head and links to
// cdsfasm, which has a recover entry but no save entry.
RF(R_ocfsasm, nullptr, "ocfsasm", ocfsasm_recover)
RF(R_bigasm, &R_ocfsasm, "bigasm", bigasm_recover)
RF(R_dmfasm, &R_bigasm, "dmfasm", dmfasm_recover)
R(R_headasm, &R_dmfasm, "headasm")
RF(R_rawasm, &R_headasm, "rawasm", rawasm_recover)
R(R_atimeasm, &R_rawasm, "atimeasm")
R(R_mtimeasm, &R_atimeasm, "mtimeasm")
RF(R_swapasm, &R_mtimeasm, "swapasm", swapasm_recover)
RF(R_mailasm, &R_swapasm, "mailasm", mailasm_recover)
RF(R_holey, &R_mailasm, "holey", holey_recover)
RF(R_logasm, &R_holey, "logasm", logasm_recover)
RFF(R_compressasm, &R_logasm, "compressasm", compress_recover, compress_data_filter)
RFF(R_xlateasm, &R_compressasm, "xlateasm", xlate_recover, xlate_filter)
R(R_archivebitasm, &R_xlateasm, "archivebitasm")
RV(R_ssdfasm, &R_archivebitasm, "ssdfasm", ssdfasm_recover, ssdf_verify)
RV(R_cdsfasm, &R_ssdfasm, "cdsfasm", cdsfasm_recover, cdsf_verify)
RV(R_uasm, &R_cdsfasm, "uasm", nullptr, default_verify)
#undef R
#undef RF
#undef RFF
#undef RV

}  // namespace

// Each list is passed by its head; the rest is reached through the links. The defaults go in a
// fixed order: init, open and fini for recover, init and open for verify, then file_do_checkfile
// and file_renamefile. Lists_set below calls this during static initialisation, after the entries
// above it in this file are in place.
void asm_modlist_install()
{
    asm_registry_set_lists(&S_uasm, &S_null, &R_uasm);
    svrc_set_recover_defaults({file_init_recover_handle, file_open_recover_handle,
                               file_fini_recover_handle, file_init_verify_handle,
                               file_open_verify_handle, file_do_checkfile, file_renamefile});
}

namespace {

// Every program that links the installer knows the internal modules from
// its start, before asm_layer_install.
[[maybe_unused]] const bool Lists_set = (asm_modlist_install(), true);

}  // namespace
