// Where the module's files are installed: the install root and the program directories.
#include "module/app/krix_install.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "liblocal/text/qjencode.h"
#include "liblocal/fs/qjfile.h"
#include "liblocal/core/qjsyspaths.h"
#include "qvr/lib/rap/locators.h"

namespace {

constexpr size_t LINK_BUF_SIZE = 0x3000;

bool appliance_direct()
{
    return qvr_backup_server_type_get() == QVR_BACKUP_SERVER_PATHS_ZVXA;
}

char *dup_or_none(const char *text)
{
    return text ? strdup(text) : nullptr;
}

bool path_exists(const std::string &path)
{
    qj_stat_t sb;
    return qj_stat(path.c_str(), &sb) == 0;
}

// <root or /usr>/<tail> when it exists.
char *under_root_if_exists(const char *tail)
{
    char *root = find_krix_install_root();
    std::string path = root ? std::string(root) : qj_syspath("/usr");
    free(root);
    path += "/";
    path += tail;
    return path_exists(path) ? strdup(path.c_str()) : nullptr;
}

}  // namespace

char *find_krix_install_root()
{
    if (appliance_direct())
        return dup_or_none(find_zvxadir());
    std::string link = qj_syspath("/usr/lib/qvr");
    qj_stat_t sb;
    if (qj_lstat(link.c_str(), &sb) != 0 || !S_ISLNK(sb.st_mode))
        return nullptr;
    char *target = static_cast<char *>(malloc(LINK_BUF_SIZE));
    if (!target)
        return nullptr;
    ssize_t n = qj_readlink(link.c_str(), target, LINK_BUF_SIZE - 1);
    if (n <= 0) {
        free(target);
        return nullptr;
    }
    target[n] = '\0';
    std::string rest(target);
    free(target);
    std::string whole = rest;
    for (int cut = 0; cut < 2; ++cut) {
        size_t slash = rest.rfind('/');
        if (slash == std::string::npos)
            return nullptr;
        rest.resize(slash);
    }
    static const std::string tail = "/lib/qvr";
    if (whole != rest + tail)
        return nullptr;
    return strdup(rest.c_str());
}

char *get_save_binary_pathname()
{
    return under_root_if_exists("bin/save");
}

char *krix_get_save_binary_pathname()
{
    return get_save_binary_pathname();
}

char *kxsap_get_save_binary_pathname()
{
    return get_save_binary_pathname();
}

char *find_krix_sbin_dir()
{
    return under_root_if_exists("sbin");
}

char *find_krix_kxsap_bin_dir()
{
    if (appliance_direct())
        return dup_or_none(find_zvxalibs());
    return find_krix_sbin_dir();
}

char *get_lib_pathname(const char *sub)
{
    char *root = find_krix_install_root();
    if (root) {
        std::string path = std::string(root) + "/lib";
        free(root);
        if (sub)
            path += std::string("/") + sub;
        if (path_exists(path))
            return strdup(path.c_str());
    }
    std::string path = qj_syspath("/usr/lib");
    if (sub)
        path += std::string("/") + sub;
    return strdup(path.c_str());
}

char *get_krix_lib_pathname(const char *sub)
{
    return get_lib_pathname(sub);
}

char *get_kxsap_lib_pathname(const char *sub)
{
    return get_lib_pathname(sub);
}

char *find_krix_mes_dir()
{
    if (appliance_direct())
        return dup_or_none(find_zvxalibs());
    return get_krix_lib_pathname("qvr/apps/lib64");
}

char *find_kxsap_mes_dir()
{
    if (appliance_direct())
        return dup_or_none(find_zvxalibs());
    return get_kxsap_lib_pathname("qvr/apps/kxsap/lib64");
}

int get_backup_server_type()
{
    return 0;
}

qj_shared_path get_da_logsdir()
{
    return find_qvrapps_logsdir();
}

qj_shared_path get_da_tmpdir()
{
    return find_qvrapps_tmpdir();
}
