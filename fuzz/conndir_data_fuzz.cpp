// The simulation data file of side-by-side saves as the alias road reads it:
// every absolute line climbed as a sibling, every other line an entry of the
// directory the save's own climb starts in. The registry holds absolute
// directory names only, the entries added carry no separator but their
// trailing one, and the final pass empties the registry.
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "backup/save/conndirs/alias_conndirs.h"
#include "backup/save/conndirs/conndir_sim.h"
#include "fuzz/fuzz_common.h"
#include "qvr/lib/asm/walk/asm_dirlist.h"
#include "qvr/lib/asm/walk/asm_registry.h"
#include "qvr/lib/asm/walk/asm_save.h"
#include "qvr/lib/asm/walk/asm_state.h"
#include "qvr/lib/rap/locators.h"
#include "qvr/lib/savestream/direntry.h"
#include "qvr/lib/sessstate/sessstate.h"
#include "rpc/lib/xdr/xdr_stream.h"

namespace {

const char *const kClient = "fuzzclient";

// The installation's temporary directory of this process, and a direct
// save session whose records go nowhere.
struct Setup {
    FILE *sink = nullptr;
    std::string data;
    Setup()
    {
        char dir[] = "/tmp/conndirfuzzXXXXXX";
        if (!mkdtemp(dir))
            abort();
        setenv("QVR_DIR_PATH", dir, 1);
        mkdir(find_qvrtmpdir(), 0700);
        data = simulated_conndir_path(find_qvrtmpdir(), kClient, false);
        sink = fopen("/dev/null", "w");
        qvr_t *t = get_qvr_t_varp();
        t->direct = 1;
        memset(&t->sc.qvr_ssid, 0, sizeof t->sc.qvr_ssid);
        xdrstdio_create(&t->sc.sc_xdr, sink, XDR_ENCODE);
        nde_init();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Setup setup;
    const int fd = open(setup.data.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return 0;
    if (size && write(fd, data, size) != static_cast<ssize_t>(size)) {
        close(fd);
        return 0;
    }
    close(fd);
    // Appends nothing; makes the file the one the climb reads.
    FZ_CHECK(simulated_conndir_update(kClient, nullptr) == 0);

    svsess_t sess{};
    svstate_t state{};
    dirasm da{};
    sv_t sv{};
    sv.sv_sess = &sess;
    sv.sv_state = &state;
    sv.sv_da = &da;
    sv.sv_dirtail = &sv.sv_dirlist;
    char *buf = getName();
    strcpy(buf, "/start/");
    sv.sv_name = buf;
    open_conndir_data(&sv, "/start/");
    FZ_CHECK(strcmp(sv.sv_name, "/start/") == 0);
    for (void *e = sv.sv_dirlist; e; e = Nde_funcs.nde_nextentry_func(e)) {
        const std::string name = Nde_funcs.nde_name_func(e);
        FZ_CHECK(!name.empty() && name.back() == '/');
        FZ_CHECK(name.find('/') == name.size() - 1);
    }
    freedirlist(static_cast<ndirentry *>(sv.sv_dirlist));
    sv.sv_dirlist = nullptr;
    sv.sv_dirtail = &sv.sv_dirlist;
    // The climbs again, and the records of every directory they met.
    FZ_CHECK(gen_alias_conndirs("/start/x", &sv) == 1);
    FZ_CHECK(conndir_registry_size() == 0);
    freedirlist(static_cast<ndirentry *>(sv.sv_dirlist));
    return 0;
}
