// The DB2 option file reader and the range checks of the final option list.
#include "db2/qvrdb2_params.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "module/krix_apptype.h"
#include "module/krix_cfg_app.h"
#include "module/krix_runhelp.h"
#include "module/tqv_error.h"
#include "module/tqv_nameval.h"
#include "module/tqv_parm_defs.h"
#include "module/tqv_parms_list.h"

namespace {

constexpr int kCode = 53000;

errinfo *from_module_error(tqv_error_t err)
{
    if (!err) return nullptr;
    errinfo *rec = tqv_error_to_errinfo(err);
    tqv_error_destroy(err);
    return rec;
}

bool in(const char *name, std::initializer_list<const char *> names)
{
    for (const char *n : names)
        if (strcmp(name, n) == 0) return true;
    return false;
}

}  // namespace

errinfo *kxdb2utl_process_cfg_file(const char *path, attr **out)
{
    auto *chain = static_cast<da_parms_list_t *>(calloc(1, sizeof(da_parms_list_t)));
    if (!chain) return msg_create(72626, kCode, "Error allocating memory. \n");
    chain->parms = tqv_parms_list_create(nullptr, 1);
    if (!chain->parms) {
        da_parms_list_destroy(chain);
        return msg_create(72576, kCode, "The parameter list could not be initialized.\n");
    }
    errinfo *result = from_module_error(tqv_parms_list_add(chain->parms, QXDA_Common_Parms_Defs));
    if (!result) {
        tqv_parms_list_set_recognized(chain->parms, KRIX_All_Recognized_Parms_Defs);
        chain->app_type = KRIX_APP_DB2;
        result = getConfigFileParms(nullptr, path, nullptr, chain, 0);
    }
    if (!result && chain->app_type == 0)
        result = msg_create(72559, kCode,
                            "The application type could not be determined.  Please create a command block in the "
                            "configuration file for 'db2'.\n");
    if (!result) result = from_module_error(tqv_parms_list_to_attrlist(chain->parms, out, 1));
    if (!result) {
        const char *proxy = attrlist_getvalue(*out, "QVR_PROXY_PFILE");
        if (proxy && *proxy) {
            std::string file = proxy;
            result = from_module_error(tqv_get_parameters_from_file(file.c_str(), out, 1));
        }
        if (!result) da_warn_manual_grp(nullptr, chain->parms, 0);
    }
    da_parms_list_destroy(chain);
    return result;
}

int kxdb2_in_range(tqv_logger_t logger, const char *name, const char *text, long low, long high)
{
    for (const char *p = text; *p; ++p)
        if (*p < '0' || *p > '9') {
            errinfo *rec = msg_create(93423, kCode, "The value of '%s' is invalid. The value must be a valid integer.",
                                      ARGDESC_STRING, name);
            tqv_logger_errinfo_msg_level(logger, 0, rec);
            msg_free(rec);
            return -1;
        }
    // Digits only, so the one way strtol fails is overflow: out of range.
    errno = 0;
    long value = strtol(text, nullptr, 10);
    if (errno == ERANGE || value < low || value > high) {
        errinfo *rec = msg_create(93424, kCode, "The value of '%s' is invalid. The value must be an integer between %d and %d.",
                                  ARGDESC_STRING, name, ARGDESC_INT, std::to_string(static_cast<int>(low)).c_str(), ARGDESC_INT,
                                  std::to_string(static_cast<int>(high)).c_str());
        tqv_logger_errinfo_msg_level(logger, 0, rec);
        msg_free(rec);
        return -1;
    }
    return 0;
}

int kxdb2_valid_file(const char *path)
{
    struct stat st;
    return path && stat(path, &st) == 0 && S_ISREG(st.st_mode) ? 0 : -1;
}

int kxdb2_valid_dir(const char *path)
{
    struct stat st;
    return path && stat(path, &st) == 0 && S_ISDIR(st.st_mode) ? 0 : -1;
}

int kxdb2_valid_debug_file(const char *path)
{
    const char *slash = path ? strrchr(path, '/') : nullptr;
    if (!slash) return -1;
    return kxdb2_valid_dir(std::string(path, static_cast<size_t>(slash - path)).c_str());
}

errinfo *kxdb2_param_check(tqv_logger_t logger, const attr *list)
{
    for (const attr *a = list; a; a = a->next) {
        if (!a->values) continue;
        const char *name = a->name, *value = a->values->text;
        if (in(name, {"CONFIGURATION_FILE", "DB2_VENDOR_LIB_PATH", "QVR_DR_FILE_LIST", "QVR_DB2LOG_RESTORE_PATH",
                      "POSTCMD", "PRECMD"})) {
            if (kxdb2_valid_file(value) != 0)
                return msg_create(72545, kCode, "ERROR: Invalid value for %s.  Must be a valid file.\n", ARGDESC_STRING,
                                  name);
        } else if (in(name, {"QVR_DB2SV_DEBUG_FILE", "QVR_DEBUG_FILE"})) {
            if (kxdb2_valid_debug_file(value) != 0)
                return msg_create(72546, kCode, "ERROR: Invalid directory for %s.\n", ARGDESC_STRING, name);
        } else if (in(name, {"DB2PATH", "INSTHOME"})) {
            if (kxdb2_valid_dir(value) != 0) return msg_create(72546, kCode, "ERROR: Invalid directory for %s.\n", ARGDESC_STRING, name);
        } else if (strcmp(name, "DB2_BUFFER_SIZE") == 0) {
            if (kxdb2_in_range(logger, name, value, 8, 16384) != 0)
                return msg_create(93420, kCode, "The value of '%s' is invalid. The '%s' value must be between 8 and 16384.",
                                  ARGDESC_STRING, name, ARGDESC_STRING, name);
        } else if (strcmp(name, "DB2_NUM_BUFFERS") == 0) {
            if (kxdb2_in_range(logger, name, value, 2, 2147483647) != 0)
                return msg_create(93421, kCode, "The value of '%s' is invalid. The '%s' value must be between 2 and %d.",
                                  ARGDESC_STRING, name, ARGDESC_STRING, name, ARGDESC_INT, "2147483647");
        } else if (strcmp(name, "QVR_HARD_SESSION_LIMIT") == 0) {
            if (kxdb2_in_range(logger, name, value, 1, 2147483647) != 0)
                return msg_create(93422, kCode, "The value of '%s' is invalid. The '%s' value must be between 1 and %d.",
                                  ARGDESC_STRING, name, ARGDESC_STRING, name, ARGDESC_INT, "2147483647");
        }
    }
    return nullptr;
}
