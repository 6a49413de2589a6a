// Recovers the save files of stored save streams (the stand-in's
// mmd.stream.N files) into a directory: names below FROM go below TO. A
// stream of several save calls holds several runs of files, each ended by
// its mark; all are read. Exit 0 when every stream recovered.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "qvr/lib/asm/asm_install.h"
#include "qvr/lib/asm/recover/asm_recover.h"
#include "qvr/lib/asm/walk/asm_save.h"
#include "qvr/lib/asm/walk/asm_state.h"
#include "rpc/lib/xdr/xdr.h"
#include "rpc/lib/xdr/xdr_stream.h"

int main(int argc, char **argv)
{
    if (argc < 4) {
        fprintf(stderr, "usage: %s FROM TO STREAM...\n", argv[0]);
        return 2;
    }
    asm_layer_install();
    asm_t *a = get_asm_t_varp();
    a->Mode = 'r';
    a->Ignor = 0;
    a->Ianswer = 'n';
    a->Iflg = &a->Ianswer;
    a->Mapfrom = strdup(argv[1]);
    a->Mapfromlen = static_cast<uint32_t>(strlen(argv[1]));
    a->Mapto = strdup(argv[2]);
    a->Maptolen = static_cast<uint32_t>(strlen(argv[2]));
    int status = 0;
    for (int i = 3; i < argc; ++i) {
        FILE *f = fopen(argv[i], "rb");
        if (!f) {
            perror(argv[i]);
            status = 1;
            continue;
        }
        svsess_t sess{};
        xdrstdio_create(&sess.sv_xdr, f, XDR_DECODE);
        for (int c; (c = fgetc(f)) != EOF;) {
            ungetc(c, f);
            if (asm_recover(&sess, nullptr) != ASM_OK) {
                fprintf(stderr, "%s: the stream does not recover\n", argv[i]);
                status = 1;
                break;
            }
        }
        XDR_DESTROY(&sess.sv_xdr);
        fclose(f);
    }
    return status;
}
