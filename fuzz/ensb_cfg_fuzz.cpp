// An Ensemblo configuration document as a file gives it: read into a fresh
// parameter record (common and Ensemblo tables, keep-first mode). A read that
// succeeds has made the backup and recover lists; one that fails has made no
// recover list.
#include <cstdint>
#include <string>

#include "ensemblo/ensb_cfg.h"
#include "fuzz/fuzz_common.h"
#include "module/parm/tqv_parm_defs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > ENSB_CFG_MAX_BYTES + 16)
        return 0;
    ensb_parms_t *parms = nullptr;
    ensb_parms_create(&parms);
    parms->parms_list = tqv_parms_list_create(nullptr, 0);
    tqv_parms_list_init(parms->parms_list, QXDA_Common_Parms_Defs);
    tqv_parms_list_add(parms->parms_list, KRIX_ENSB_Parms_Defs);
    tqv_parms_list_set_mode(parms->parms_list, 1);
    std::string text(reinterpret_cast<const char *>(data), size);
    errinfo *err = ensb_get_parms_from_cfg_text(nullptr, parms, "fuzz.xml", text.data(), size);
    if (!err) {
        FZ_CHECK(parms->backup_cfg->backup_comm_parms_list != nullptr);
        FZ_CHECK(parms->recover_cfg->recover_parms_list != nullptr);
    }
    ensb_parms_destroy(nullptr, &parms);
    ensb_parms_free(&parms);
    return 0;
}
