// Start and end of the module library.
#include "module/util/tqv_init.h"

#include "liblocal/core/qjexit.h"
#include "liblocal/core/qjinit.h"
#include "module/util/tqv_layers.h"

errinfo *tqv_init(const char *module_name, const char *message_directory, int argc, char **argv)
{
    (void)message_directory;
    // Only argv is tested; argc is passed on as given. The switch has to come before _qjinit runs.
    if (!argv)
        qj_atexit_disable();
    _qjinit(module_name, argc, argv);
    tqv_install_layers();
    return nullptr;
}

errinfo *tqv_end()
{
    return nullptr;
}
