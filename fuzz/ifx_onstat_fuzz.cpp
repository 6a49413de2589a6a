// The Informix agent's readers of command output and scripts: the bytes as
// "onstat -g dis" output read into servers, as dbaccess output read into
// dbspace names, and as a backup script read into parameters.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "messages/attrlist.h"
#include "messages/vallist.h"
#include "remagents/kxira/ra/kxiracore.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    char path[] = "/tmp/ifx_onstat_fuzz.XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0)
        return 0;
    const bool written = write(fd, data, size) == static_cast<ssize_t>(size);
    close(fd);
    infx_regex_t *re = nullptr;
    if (written && !infx_regex_create(nullptr, &re)) {
        re->onstat_output = strdup(path);
        infx_dirs_t *dirs = nullptr;
        if (!infx_dirs_add_install_path(nullptr, &dirs, "/opt/ifx"))
            tqv_error_destroy(infx_dirs_get_servers(nullptr, &dirs, re));
        infx_dirs_free(dirs);
        vallist_free(infx_servers_parse_dbspaces(nullptr, path, re));
        // Freeing the patterns removes the file; the script reader gets its own.
        infx_regex_free(re);
        FILE *f = std::fopen(path, "wb");
        if (f) {
            std::fwrite(data, 1, size, f);
            std::fclose(f);
            attr *parms = nullptr;
            tqv_error_destroy(parse_qvrkxi_script(path, &parms));
            attrlist_free(parms);
        }
    }
    unlink(path);
    return 0;
}
