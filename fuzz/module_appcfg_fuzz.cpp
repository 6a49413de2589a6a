// A configuration file read into a program's chain of application parameter
// lists, the application left to the file. Whatever the bytes, the result is
// an error record with a message or a chain whose every element names an
// application type.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "fuzz/fuzz_common.h"
#include "module/parm/krix_cfg_app.h"
#include "module/parm/tqv_parm_defs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static std::string path = [] {
        char tmpl[] = "/tmp/module_appcfg_fuzz.XXXXXX";
        int fd = mkstemp(tmpl);
        if (fd >= 0)
            close(fd);
        return std::string(tmpl);
    }();
    FILE *fp = fopen(path.c_str(), "wb");
    if (!fp)
        return 0;
    fwrite(data, 1, size, fp);
    fclose(fp);

    auto *chain = static_cast<da_parms_list_t *>(calloc(1, sizeof(da_parms_list_t)));
    FZ_CHECK(chain);
    chain->parms = tqv_parms_list_create(nullptr, 1);
    FZ_CHECK(chain->parms);
    tqv_error_t err = tqv_parms_list_add(chain->parms, QXDA_Common_Parms_Defs);
    FZ_CHECK(!err);
    tqv_parms_list_set_recognized(chain->parms, KRIX_All_Recognized_Parms_Defs);
    errinfo *rec = getConfigFileParms(nullptr, path.c_str(), "host:inst1", chain, size & 1);
    if (rec) {
        FZ_CHECK(rec->structext.id != 0 || rec->text);
    } else if (chain->app_type != 0) {
        for (da_parms_list_t *e = chain->next; e; e = e->next)
            FZ_CHECK(e->app_type != 0 && e->parms);
    }
    da_parms_list_destroy(chain);
    return 0;
}
