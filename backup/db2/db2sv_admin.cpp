// The DB2 backup through the administrative API, which the DB2 layer does not provide yet.
#include "backup/db2/db2sv_admin.h"

tqv_error_t db2sv_backup(tqv_logger_t, const attr *, const attr *)
{
    return tqv_error_raise(
        "DbBackup", TQV_AREA_CLIENT, TQV_ERR_CALL_FAILED, 0,
        "The DB2 administration layer does not provide %s yet; the DB2 backup was not made.",
        ARGDESC_STRING, "the backup through the administrative API (DbBackup)");
}
