// An Informix onconfig file as any file may hold it: the reader takes the
// server number, server name, root path and co-server mark from it without
// reading past a line, and a success always names a server and its number.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "backup/informix/ifmx_options.h"
#include "fuzz/fuzz_common.h"

namespace {

// One directory for the whole run: $dir/etc/onconfig is rewritten each time.
const std::string &home()
{
    static const std::string dir = [] {
        char stem[] = "/tmp/ifmxfuzz.XXXXXX";
        std::string d = mkdtemp(stem) ? stem : "/tmp";
        std::string etc = d + "/etc";
        mkdir(etc.c_str(), 0700);
        return d;
    }();
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string path = home() + "/etc/onconfig";
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        return 0;
    fwrite(data, 1, size, f);
    fclose(f);
    ifmx_options o{};
    o.informixdir_p = strdup(home().c_str());
    o.onconfig_p = strdup("onconfig");
    const int rc = ifmx_read_onconfig(&o, nullptr);
    FZ_CHECK(rc == 0 || rc == -1);
    if (rc == 0) {
        FZ_CHECK(o.server_id >= 0);
        FZ_CHECK(o.informixserver_p && *o.informixserver_p);
    }
    for (const char *s : {o.informixserver_p, o.dbpath_p})
        FZ_CHECK(!s || strlen(s) <= 8192);
    FZ_CHECK(o.coserver == 0 || o.coserver == 1);
    ifmx_free_options(&o);
    return 0;
}
