// Mount-point directives of the walker, one in-memory prototype per mount
// directory of the mount table.
#include "backup/save/walk/mntasm.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "liblocal/core/qjsyspaths.h"
#include "liblocal/fs/qjmount.h"
#include "liblocal/fs/qjpath.h"
#include "messages/debug.h"
#include "messages/msglog.h"
#include "qvr/lib/asm/walk/asm_parse.h"

int add_mntasm_directive(const char *path)
{
    if (!path || !*path)
        return 0;
    std::vector<char> canonical(QJ_PATH_MAX + 1);
    snprintf(canonical.data(), canonical.size(), "%s", path);
    canon(canonical.data(), canonical.data());
    if (strcmp(canonical.data(), "/") == 0)
        return 0;
    // The name is quoted into the directive: a quote or a line break in it
    // would end the quote and add directives of its own.
    if (strpbrk(canonical.data(), "\"\n\r")) {
        msg_print(90486, 52000, MSG_STDERR, "Unable to set up mntasm directive for '%s'.\n",
                  ARGDESC_STRING, canonical.data());
        return 0;
    }
    std::vector<char> parent(QJ_PATH_MAX + 1), child(QJ_PATH_MAX + 1);
    if (!getpathparent(canonical.data(), parent.data(), parent.size()) ||
        !getpathchild(canonical.data(), child.data(), child.size())) {
        const int e = errno;
        msg_print(90485, 12000 + e, MSG_STDERR, "Unable to parse mount entry '%s': %s\n",
                  ARGDESC_STRING, canonical.data(), ARGDESC_ERRSTR, strerror(e));
        return 0;
    }
    const std::string text = std::string("<< \"") + parent.data() + "\" >>\nmntasm: \"" +
                             child.data() + "\"\n";
    if (!protomem_nochdir(text.c_str(), "mntasm directives")) {
        msg_print(90486, 52000, MSG_STDERR, "Unable to set up mntasm directive for '%s'.\n",
                  ARGDESC_STRING, canonical.data());
        return 0;
    }
    return 1;
}

void setup_mntasm(const char *table)
{
    const std::string fixed = qj_syspath("/etc/mtab");
    const char *name = table ? table : fixed.c_str();
    FILE *fp = qj_setmntent(name, "r");
    if (!fp) {
        const int e = errno;
        msg_print(90487, 12000 + e, MSG_STDERR, "Cannot open the mount table.\n");
        return;
    }
    while (qj_mntent *m = qj_getmntent(fp)) {
        const char *dir = m->mnt_dir ? m->mnt_dir : "";
        if (strcmp(dir, "/etc/mtab") == 0) {
            DPRINTF(2, "setup_mntasm: skipping %s\n", dir);
            continue;
        }
        DPRINTF(4, "setup_mntasm: adding %s\n", *dir ? dir : "?");
        // A copy: the table's record is overwritten by the next read.
        const std::string path = dir;
        add_mntasm_directive(path.c_str());
    }
    qj_endmntent(fp);
}

int setup_save_conn_skip(const char *path)
{
    if (!path || !*path)
        return 0;
    std::vector<char> canonical(QJ_PATH_MAX + 1);
    snprintf(canonical.data(), canonical.size(), "%s", path);
    canon(canonical.data(), canonical.data());
    if (strcmp(canonical.data(), "/") == 0)
        return 1;
    std::vector<char> parent(QJ_PATH_MAX + 1), child(QJ_PATH_MAX + 1);
    if (!getpathparent(canonical.data(), parent.data(), parent.size()) ||
        !getpathchild(canonical.data(), child.data(), child.size())) {
        msg_print(90023, 55000, MSG_STDERR, "An error occurred while parsing connect entry '%s'.\n",
                  ARGDESC_STRING, canonical.data());
        return 0;
    }
    if (strpbrk(parent.data(), "\"\n\r")) {
        msg_print(90024, 55000, MSG_STDERR,
                  "Cannot set up the save_conn_skip directive for '%s'.\n", ARGDESC_STRING,
                  canonical.data());
        return -1;
    }
    char text[12288];
    snprintf(text, sizeof text, "<< \"%s\" >>\n+null: *\n", parent.data());
    DPRINTF(4, "Save Just Connecting Dirs->Asm sent::%s", text);
    if (!protomem_nochdir(text, "skip directives")) {
        msg_print(90024, 55000, MSG_STDERR,
                  "Cannot set up the save_conn_skip directive for '%s'.\n", ARGDESC_STRING,
                  canonical.data());
        return 0;
    }
    return 1;
}
