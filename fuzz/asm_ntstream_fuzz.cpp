// Windows data sections of one file (Windows backup streams: 20-byte
// little-endian headers, names, stream bytes running across sections)
// through the file module's handler between its recover handle's init and
// fini. The first byte picks the backup form (bit 0) and the sections'
// type (bit 1: backup-stream data, else Windows data); the rest is a run of
// sections, each a 2-byte length and that many body bytes. The file ends
// with a defined status, holds exactly the bytes its handle counted, never
// more than the sections held, and without the backup form all of them.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "fuzz/fuzz_common.h"
#include "qvr/lib/asm/recover/asm_frecover.h"
#include "qvr/lib/asm/walk/asm_save.h"
#include "qvr/lib/savestream/asdf.h"
#include "qvr/lib/savestream/asm_seam.h"
#include "qvr/lib/savestream/clientattr.h"
#include "qvr/lib/protocols/saverec.h"
#include "qvr/lib/savestream/sf_copy.h"
#include "testutil/asm_double.h"

namespace {

// One directory for the run, removed at its end.
char Dir[] = "/tmp/ntstreamfuzzXXXXXX";
char File[sizeof Dir + 2];

const char *scratch_file()
{
    static const bool made = [] {
        if (!mkdtemp(Dir))
            return false;
        std::snprintf(File, sizeof File, "%s/f", Dir);
        std::atexit([] {
            unlink(File);
            rmdir(Dir);
        });
        return true;
    }();
    return made ? File : nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const testutil::AsmDouble walker;  // module I/O on the descriptors
    fz::Input in(data, size);
    const bool backup = (in.select & 1) != 0;
    const uint32_t type = (in.select & 2) ? QVR_ASDF_NT_BACKUP_API_DATA : 0x1C00;
    const char *file = scratch_file();
    if (!file)
        return 0;
    std::string path = file;
    unlink(file);
    uca *o = uca_alloc();
    if (!o)
        return 0;
    o->uca_catype = UCA_NT;
    if (backup)
        uca_set_lgattr(o, 0x00800000u);
    sfhead h{};
    h.sf_magic = SF_MAGIC3;
    h.sf_saverec.sr_filename = path.data();
    char sum[4] = {};
    svsess_t ctx{};
    __qjmo_xdrmem_create(&ctx.sv_xdr, sum, sizeof sum, XDR_DECODE);
    fhandle_t f;
    if (file_init_recover_handle(&ctx, &h, o, &f) == ASM_OK) {
        asm_t *a = get_asm_t_varp();
        asm_entry_t e{path.c_str(), a, nullptr};
        uint64_t total = 0;
        for (size_t at = 0; at < in.bytes.size() && f.status < ASM_ERROR;) {
            size_t n = static_cast<unsigned char>(in.bytes[at]);
            if (at + 1 < in.bytes.size())
                n |= static_cast<size_t>(static_cast<unsigned char>(in.bytes[at + 1])) << 8;
            at += 2;
            if (at > in.bytes.size())
                break;
            n = std::min(n, in.bytes.size() - at);
            // Its own copy: the handler sees exactly the body's bytes.
            std::vector<unsigned char> body(in.bytes.begin() + static_cast<long>(at),
                                            in.bytes.begin() + static_cast<long>(at + n));
            asdf_hdr sh{type, static_cast<uint32_t>(n)};
            fmodule_recover_nt_data(a, &e, o, &f, &sh, body.empty() ? nullptr : body.data());
            total += n;
            at += n;
        }
        FZ_CHECK(f.offset <= total);
        if (!backup)
            FZ_CHECK(f.offset == total);
        struct stat st {};
        FZ_CHECK(f.fd >= 0 && fstat(f.fd, &st) == 0);
        FZ_CHECK(static_cast<uint64_t>(st.st_size) == f.offset);
        const int r = file_fini_recover_handle(&ctx, &h, o, &f, 0);
        FZ_CHECK(r == ASM_OK || r == ASM_WARNING || r == ASM_ERROR);
        FZ_CHECK(f.fd < 0);
    }
    fhandle_end(&f);
    XDR_DESTROY(&ctx.sv_xdr);
    h.sf_saverec.sr_filename = nullptr;
    uca_free(o);
    return 0;
}
