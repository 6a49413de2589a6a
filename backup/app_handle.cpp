// The application handles and their factory; the Lotus driver's exception guard.
#include "backup/app_handle.h"

#include <new>
#include <stdexcept>

#include "backup/db2/db2sv_main.h"
#include "backup/informix/ifmx_main.h"
#include "backup/iq/iq_main.h"
#include "backup/lotus/lotus_main.h"
#include "backup/mysql/mysqlsv_main.h"
#include "backup/oracle/orasv_main.h"
#include "backup/sybase/syb_main.h"
#include "module/app/krix_apptype.h"

errinfo *DB2Handle::launchApp(int argc, char **argv)
{
    return libdb2sv_main(argc, argv, parms_);
}

errinfo *IfmxHandle::launchApp(int argc, char **argv)
{
    return libifmxsv_main(argc, argv, parms_);
}

errinfo *LotusHandle::launchApp(int argc, char **argv)
{
    return lotus_launch_guard([&] { return liblotusv_main(argc, argv, parms_); });
}

errinfo *OraHandle::launchApp(int argc, char **argv)
{
    return liborasv_main(argc, argv, parms_);
}

errinfo *SybHandle::launchApp(int argc, char **argv)
{
    return libsybsv_main(argc, argv, parms_);
}

errinfo *MysqlHandle::launchApp(int argc, char **argv)
{
    return mysql_backup(argc, argv, parms_);
}

errinfo *IqHandle::launchApp(int argc, char **argv)
{
    return libiqsv_main(argc, argv, parms_);
}

AppHandle *AppHandleFactory::create(const da_parms_list_t *parms)
{
    da_parms_list_t *chain = const_cast<da_parms_list_t *>(parms);
    uint32_t type = parms ? parms->app_type : 0;
    switch (type) {
    case KRIX_APP_DB2:
        return new DB2Handle(chain);
    case KRIX_APP_INFORMIX:
        return new IfmxHandle(chain);
    case KRIX_APP_LOTUS:
        return new LotusHandle(chain);
    case KRIX_APP_ORACLE:
        return new OraHandle(chain);
    case KRIX_APP_SYBASE:
        return new SybHandle(chain);
    case KRIX_APP_MYSQL:
        return new MysqlHandle(chain);
    case KRIX_APP_IQ:
        return new IqHandle(chain);
    default:
        break;
    }
    throw msg_create(72904, 53000, "The application type specified is unknown: %d.", ARGDESC_INT,
                     inttostr(static_cast<int>(type)));
}

errinfo *lotus_launch_guard(const std::function<errinfo *()> &body)
{
    static const char fn[] = "LotusHandle::launchApp";
    try {
        return body();
    } catch (errinfo *err) {
        return err;
    } catch (const std::bad_alloc &e) {
        return msg_create(90999, 55000, "%s: Cannot allocate memory for notes_save (%s).\n",
                          ARGDESC_STRING, fn, ARGDESC_STRING, e.what());
    } catch (const std::exception &e) {
        return msg_create(89781, 55000, "%s: Caught unexpected error (%s).\n", ARGDESC_STRING, fn,
                          ARGDESC_STRING, e.what());
    } catch (...) {
        return msg_create(89782, 55000, "%s: Caught unexpected error.\n", ARGDESC_STRING, fn);
    }
}
