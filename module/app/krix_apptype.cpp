// Application types: their numbers and names, parameter tables, and the type of a run.
#include "module/app/krix_apptype.h"

#include <strings.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "messages/errtype.h"
#include "module/parm/krix_cfg_app.h"
#include "module/parm/tqv_cfg_parse.h"
#include "module/parm/tqv_parm_defs.h"

namespace {

struct app_entry {
    uint32_t type;
    const char *name;
};

// Lookup order of str_to_app_type.
constexpr app_entry App_names[] = {
    {KRIX_APP_DB2, "DB2"},         {KRIX_APP_INFORMIX, "Informix"},
    {KRIX_APP_LOTUS, "Lotus"},     {KRIX_APP_LOTUS_DAOS, "Lotus_DAOS"},
    {KRIX_APP_MYSQL, "MySQL"},     {KRIX_APP_ORACLE, "Oracle"},
    {KRIX_APP_SYBASE, "Sybase"},   {KRIX_APP_SAPORACLE, "SAPOracle"},
    {KRIX_APP_SAPHANA, "SAPHana"}, {KRIX_APP_IQ, "IQ"},
    {KRIX_APP_ENSB, "ENSB"},
};

// Test order of krix_ssname_get_apptype.
constexpr app_entry Ssname_prefixes[] = {
    {KRIX_APP_DB2, "DB2:"},     {KRIX_APP_INFORMIX, "INFORMIX:"}, {KRIX_APP_LOTUS, "NOTES:"},
    {KRIX_APP_MYSQL, "MYSQL:"}, {KRIX_APP_ORACLE, "RMAN:"},       {KRIX_APP_SYBASE, "SYBASE:"},
    {KRIX_APP_IQ, "IQ:"},
};

constexpr int APP_ERR_CODE = 53000;

errinfo *add_table(tqv_parms_list_t *parms, const tqv_parm_def_t *const *defs)
{
    tqv_error_t err = tqv_parms_list_add(parms, defs);
    if (!err)
        return nullptr;
    errinfo *record = tqv_error_to_errinfo(err);
    tqv_error_destroy(err);
    return record;
}

}  // namespace

const char *app_type_to_str(uint32_t type)
{
    for (const app_entry &e : App_names)
        if (e.type == type)
            return e.name;
    return "Unknown";
}

uint32_t str_to_app_type(const char *text)
{
    if (!text || !*text)
        return KRIX_APP_NONE;
    for (const app_entry &e : App_names)
        if (strcasecmp(text, e.name) == 0)
            return e.type;
    return KRIX_APP_NONE;
}

uint32_t krix_ssname_get_apptype(const char *ssname)
{
    if (!ssname || !*ssname)
        return KRIX_APP_NONE;
    for (const app_entry &e : Ssname_prefixes)
        if (strncasecmp(ssname, e.name, strlen(e.name)) == 0)
            return e.type;
    return KRIX_APP_NONE;
}

errinfo *add_app_parmlist(uint32_t operation, uint32_t type, tqv_parms_list_t *parms)
{
    if (operation == KRIX_OP_BACKUP)
        return add_app_backup_parm_defs(type, parms);
    if (operation == KRIX_OP_RESTORE)
        return add_app_restore_parm_defs(type, parms);
    return msg_create(125655, APP_ERR_CODE, "The operation type is unsupported.\n");
}

errinfo *add_app_backup_parm_defs(uint32_t type, tqv_parms_list_t *parms)
{
    const tqv_parm_def_t *const *defs = nullptr;
    switch (type) {
    case KRIX_APP_DB2:
        defs = QXDB2_Parms_Defs;
        break;
    case KRIX_APP_INFORMIX:
        defs = QXInformix_Bkup_Parms_Defs;
        break;
    case KRIX_APP_LOTUS:
    case KRIX_APP_LOTUS_DAOS:
        defs = QXLotus_Parms_Defs;
        break;
    case KRIX_APP_ORACLE:
        defs = QXOra_Common_Parms_Defs;
        break;
    case KRIX_APP_SYBASE:
        defs = QXSybase_Bkup_Parms_Defs;
        break;
    case KRIX_APP_MYSQL:
        defs = QXMySQL_Parms_Defs;
        break;
    case KRIX_APP_IQ:
        defs = QXIq_Bkup_Parms_Defs;
        break;
    case 8:
    case 16:
        return nullptr;
    default:
        return msg_create(171992, APP_ERR_CODE,
                          "Unable to create the parameter list due to an unknown application "
                          "type (%d).",
                          ARGDESC_INT, std::to_string(type).c_str());
    }
    return add_table(parms, defs);
}

errinfo *add_app_restore_parm_defs(uint32_t type, tqv_parms_list_t *parms)
{
    // The Lotus restore programs start with the Lotus table: their
    // configuration file's pairs go into it, nothing is added.
    if (type == KRIX_APP_LOTUS)
        return nullptr;
    if (type == KRIX_APP_SYBASE)
        return add_table(parms, QXSybase_Recov_Parms_Defs);
    if (type == KRIX_APP_IQ)
        return add_table(parms, QXIq_Recov_Parms_Defs);
    return msg_create(125656, APP_ERR_CODE, "The application type, '%s', is unsupported.",
                      ARGDESC_STRING, app_type_to_str(type));
}

uint32_t getAppType(int argc, char **argv, const char *optstring)
{
    uint32_t cmd_type = KRIX_APP_NONE;
    std::string cfg_file;
    bool have_cfg = false;
    // "+" keeps getopt from reordering the caller's arguments.
    std::string opts = optstring ? optstring : "";
    if (opts.empty() || opts[0] != '+')
        opts.insert(0, "+");
    optind = 1;
    optarg = nullptr;
    int saved_opterr = opterr;
    opterr = 0;
    int c;
    while ((c = getopt(argc, argv, opts.c_str())) != -1) {
        if (c == 'T' && optarg)
            cmd_type = str_to_app_type(optarg);
        else if (c == 'z' && optarg) {
            cfg_file = optarg;
            have_cfg = true;
        }
    }
    opterr = saved_opterr;
    optind = 1;
    optarg = nullptr;
    if (!have_cfg)
        return cmd_type;

    uint32_t cfg_type = KRIX_APP_NONE;
    tqv_cfg_parse_data_t *data = tqv_cfg_parse_data_new(nullptr);
    errinfo *record = tqv_parse_config_file(cfg_file.c_str(), &data);
    if (!record && data) {
        tqv_cfg_parse_data_point_to_root(data);
        tqv_cfg_ns_tree_t *root = data->current;
        for (size_t i = 0; root && root->children && root->children[i]; ++i) {
            cfg_type = str_to_app_type(root->children[i]->name);
            if (cfg_type != KRIX_APP_NONE)
                break;
        }
        if (cfg_type == KRIX_APP_NONE)
            record = krix_cfg_get_app_type_from_parms(data, &cfg_type);
    }
    if (record) {
        err_print(record);
        err_free(record);
        cfg_type = KRIX_APP_NONE;
    }
    tqv_cfg_parse_data_destroy(data);
    return cfg_type != KRIX_APP_NONE ? cfg_type : cmd_type;
}
