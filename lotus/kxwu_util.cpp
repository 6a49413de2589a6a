// The module's utilities for front ends: listings, text files, the client's
// description, file challenges, program versions and library start-up.
#include "lotus/kxwu_util.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "liblocal/fs/qjshared.h"
#include "liblocal/core/qjexit.h"
#include "liblocal/core/qjinit.h"
#include "liblocal/core/qjinstall.h"
#include "liblocal/core/qjsyspaths.h"
#include "liblocal/fs/qjdirtree.h"
#include "liblocal/fs/qjfile.h"
#include "liblocal/fs/qjmount.h"
#include "liblocal/fs/qjpath.h"
#include "liblocal/text/qjencode.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/vallist.h"
#include "qvr/lib/asm/walk/asm_io.h"
#include "qvr/lib/client/clientfacts.h"
#include "qvr/lib/client/qvrlib_init.h"
#include "qvr/lib/rap/locators.h"
#include "qvr/lib/rap/resource.h"
#include "qvr/lib/savestream/crcfile.h"

extern char **environ;

namespace {

constexpr size_t PATH_BYTES = 12288;
constexpr size_t ENTRY_BYTES = 12297;
constexpr size_t LINE_BYTES = 24576;
// Built from its pieces so that this file's own strings do not carry it.
const std::string Tag = std::string("@(") + "#) " + "Release:";

// The name as raw bytes, then UTF-8; false when it does not fit.
bool to_utf8(const std::string &text, char *out)
{
    char raw[PATH_BYTES];
    size_t length = 0;
    if (qj_mbts_to_mbs(raw, text.c_str(), sizeof raw, &length) != 0)
        snprintf(raw, sizeof raw, "%s", text.c_str());
    return qj_mbs_to_utf8s(out, raw, PATH_BYTES, &length) == 0;
}

bool links_left_out()
{
    const char *dir = find_qvrdebugdir();
    if (!dir)
        return false;
    const std::string flag = std::string(dir) + "/disablefpcall";
    if (access(flag.c_str(), F_OK) != 0)
        return false;
    DPRINTF(7, "\t%s file found\n", flag.c_str());
    return true;
}

// The flags and resolved target of one entry; false when it is passed over.
bool entry_flags(const std::string &path, bool subdirsOnly, bool noLinks, std::string *flags)
{
    qj_stat_t st, lst;
    if (qj_stat(path.c_str(), &st) != 0 || (subdirsOnly && !S_ISDIR(st.st_mode)) ||
        qj_lstat(path.c_str(), &lst) != 0)
        return false;
    if (S_ISDIR(lst.st_mode)) {
        *flags = "D-";
        return true;
    }
    if (S_ISREG(lst.st_mode)) {
        *flags = "F-";
        return true;
    }
    if (!S_ISLNK(lst.st_mode) || noLinks || !(S_ISDIR(st.st_mode) || S_ISREG(st.st_mode)))
        return false;
    char target[PATH_BYTES];
    if (!fullpath2(path.c_str(), target, sizeof target, QJ_FULLPATH_FOLLOW))
        return false;
    *flags = std::string(S_ISDIR(st.st_mode) ? "DS" : "FS") + target;
    return true;
}

}  // namespace

int kxwu_list_dir(const char *dir, int subdirsOnly, int combined, val **children, val **flags)
{
    DPRINTF(7, "kxwu_list_dir(): ENTER\n");
    int rc = KXWU_OK;
    qj_stat_t st;
    DIR *d = nullptr;
    if (!dir || !*dir) {
        DPRINTF(0, "\terror: dirname is NULL\n");
        rc = KXWU_BAD_ARG;
    } else if (!children || *children || (!combined && (!flags || *flags))) {
        rc = KXWU_BAD_ARG;
    } else if (qj_stat(dir, &st) != 0) {
        DPRINTF(0, "\terror: dir %s does not exist\n", dir);
        rc = KXWU_NO_PATH;
    } else if (!S_ISDIR(st.st_mode)) {
        DPRINTF(0, "\terror: %s is not a dir\n", dir);
        rc = KXWU_NOT_DIR;
    } else if (!(d = qj_opendir(dir))) {
        DPRINTF(0, "\terror: opendir %s failure\n", dir);
        rc = KXWU_OPEN;
    }
    if (rc) {
        DPRINTF(7, "kxwu_list_dir(): EXIT\n");
        return rc;
    }
    const bool noLinks = links_left_out();
    val *names = nullptr, *namesTail = nullptr, *marks = nullptr, *marksTail = nullptr;
    qj_dirent entry;
    while (qj_readdir(d, &entry)) {
        const std::string name = entry.d_name;
        DPRINTF(9, "\tcur dirent=%s\n", name.c_str());
        if (name.empty() || name[0] == '.' || strlen(dir) + name.size() + 2 > PATH_BYTES)
            continue;
        std::string mark;
        if (!entry_flags(std::string(dir) + "/" + name, subdirsOnly != 0, noLinks, &mark))
            continue;
        char utf8[PATH_BYTES];
        if (combined) {
            const std::string whole = mark.substr(0, 2) + name + mark.substr(2);
            if (whole.size() > ENTRY_BYTES) {
                DPRINTF(9, "\tentry too large - bypassing ...\n");
                continue;
            }
            if (to_utf8(whole, utf8))
                vallist_addsort_exact(&names, utf8);
        } else if (mark.size() <= ENTRY_BYTES && to_utf8(name, utf8)) {
            vallist_append(&names, &namesTail, utf8);
            vallist_append(&marks, &marksTail, mark.c_str());
        }
    }
    closedir(d);
    *children = names;
    if (!combined)
        *flags = marks;
    DPRINTF(7, "kxwu_list_dir(): EXIT\n");
    return KXWU_OK;
}

int kxwu_list_dir2(const char *dir, int, val **children, val **flags)
{
    if (!dir || !*dir || !children || *children || !flags || *flags)
        return KXWU_BAD_ARG;
    statattr *top = statattr_alloc(), *child = statattr_alloc();
    int rc = KXWU_OK;
    DIR *d = nullptr;
    if (!top || !child) {
        DPRINTF(0, "\terror: *lstatbufp/*lstatbufp2 NULL alloc\n");
        rc = KXWU_NO_MEMORY;
    } else if (asm_lstat(dir, top) != 0) {
        DPRINTF(0, "\terror: (lstat) dir %s does not exist\n", dir);
        rc = KXWU_NO_PATH;
    } else if (!S_ISDIR(top->st_mode)) {
        rc = KXWU_NOT_DIR;
    } else if (!(d = qj_opendir(dir))) {
        rc = KXWU_OPEN;
    }
    val *names = nullptr, *namesTail = nullptr, *marks = nullptr, *marksTail = nullptr;
    qj_dirent entry;
    while (!rc && qj_readdir(d, &entry)) {
        const std::string name = entry.d_name;
        if (name == "." || name == ".." || strlen(dir) + name.size() + 2 > PATH_BYTES)
            continue;
        const std::string path = std::string(dir) + "/" + name;
        if (asm_lstat(path.c_str(), child) != 0) {
            DPRINTF(9, "\tlstat child problems ... bypassing\n");
            continue;
        }
        const mode_t m = child->st_mode;
        // A mount point below: another device, or an inode the directory does not know.
        if (child->st_dev != top->st_dev && (S_ISDIR(m) || S_ISREG(m) || S_ISLNK(m))) {
            DPRINTF(9, "\tunix diff devids: mnt pt ... \n");
            continue;
        }
        if (entry.d_ino != child->st_ino) {
            DPRINTF(9, "\tunix diff inos: mnt pt ... bypassing\n");
            continue;
        }
        std::string mark = S_ISDIR(m) ? "D-" : S_ISREG(m) ? "F-" : S_ISLNK(m) ? "S-" : "O-";
        if (S_ISLNK(m)) {
            char target[PATH_BYTES] = "";
            const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
            if (n <= 0)
                continue;
            target[n] = '\0';
            mark += target;
        }
        vallist_append(&names, &namesTail, name.c_str());
        vallist_append(&marks, &marksTail, mark.c_str());
    }
    if (d)
        closedir(d);
    statattr_free(top);
    statattr_free(child);
    if (rc) {
        vallist_free(names);
        vallist_free(marks);
        return rc;
    }
    *children = names;
    *flags = marks;
    return KXWU_OK;
}

int kxwu_write_txt_file(const char *file, int mustBeNew, const val *values)
{
    if (!file || !*file)
        return KXWU_BAD_ARG;
    if (mustBeNew && access(file, F_OK) == 0) {
        DPRINTF(7, "\terror: must_be_new_file is TRUE but file %s already exists\n", file);
        return KXWU_EXISTS;
    }
    FILE *f = qj_fopen(file, "w", 0);
    if (!f)
        return KXWU_CREATE;
    for (const val *v = values; v; v = v->next) {
        const size_t n = strlen(v->text);
        fprintf(f, "%s", v->text);
        if (n && v->text[n - 1] != '\n')
            fputc('\n', f);
    }
    return fclose(f) == 0 ? KXWU_OK : KXWU_CREATE;
}

int kxwu_list_local_mntpts(val **mounts)
{
    if (!mounts || *mounts)
        return KXWU_BAD_ARG;
    int32_t err = 0;
    fstab_node *table = getfstab(&err);
    for (const fstab_node *n = table; n; n = n->next)
        if (n->mnt.mnt_dir && *n->mnt.mnt_dir && is_local_saveset(n)) {
            DPRINTF(7, "\tadding mnt pt %s\n", n->mnt.mnt_dir);
            vallist_insert(mounts, n->mnt.mnt_dir);
        }
    if (table)
        donefstab();
    return KXWU_OK;
}

int kxwu_list_drives(val **drives, val **types)
{
    if (!drives || *drives || !types || *types)
        return KXWU_BAD_ARG;
    *drives = vallist_build("/", nullptr);
    *types = vallist_build("UNIX_ROOT_DIR", nullptr);
    return KXWU_OK;
}

int kxwu_dll_init_write(int argc, char **argv, int timestamps, const char *logPath, dll_init_t *out)
{
    if (!out)
        return KXWU_BAD_ARG;
    *out = dll_init_t{argv, argc, "qvr", _qjinit, &Debug, timestamps, logPath};
    return KXWU_OK;
}

int kxwu_dll_init_read(const dll_init_t *record)
{
    if (!record) {
        DPRINTF(0, "\terror: dll_initp NULL\n");
        return KXWU_BAD_ARG;
    }
    if (record->debug == &Debug || record->qjinit == _qjinit || !record->qjinit || !record->debug) {
        DPRINTF(0, "\terror: front-end or dll not built correctly\n");
        return KXWU_NOT_BUILT;
    }
    DPRINTF(7, "\tInitialising dll's QX core libs ...\n");
    record->qjinit(record->prefix, record->argc, record->argv);
    if (record->argc > 0 && record->argv && record->argv[0])
        qj_set_progname(record->argv[0]);
    print_timestamps(record->timestamps);
    Debug = *record->debug;
    char host[256] = "";
    gethostname(host, sizeof host - 1);
    qvrlib_init(host);
    if (record->argc > 0 && record->argv && record->argv[0])
        find_origin(record->argv[0]);
    if (record->logPath) {
        qj_freopen(record->logPath, "a+", stderr, 0);
        qj_freopen(record->logPath, "a+", stdout, 0);
    }
    return KXWU_OK;
}

int kxwu_desc_self(attr **out)
{
    if (!out || *out)
        return KXWU_BAD_ARG;
    attr *list = get_client_attrs();
    if (attrlist_find(list, "physical hostname")) {
        attrlist_set(&list, "cluster member", "yes");
    } else {
        char host[256] = "";
        gethostname(host, sizeof host - 1);
        attrlist_set(&list, "physical hostname", host);
        attrlist_set(&list, "cluster member", "no");
    }
    const char *root = find_qvrdir();
    attrlist_set(&list, "QVR path", root && *root ? root : "-");
    std::string daemon = qj_syspath("/usr/sbin/qvrexecd");
    if (access(daemon.c_str(), F_OK) != 0) {
        DPRINTF(7, "\tfilepathbuff %s does not exist\n", daemon.c_str());
        char self[PATH_BYTES] = "";
        const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        const char *origin = n > 0 ? find_origin(self) : nullptr;
        daemon = origin && *origin ? std::string(origin) + "/qvrexecd" : "qvrexecd";
    }
    char version[PATH_BYTES] = "";
    uint32_t length = sizeof version;
    const bool found = kxwu_get_binfile_vers(daemon.c_str(), version, &length) == KXWU_OK;
    attrlist_set(&list, "Corvane version", found && *version ? version : "<unknown>");
    *out = list;
    return KXWU_OK;
}

int kxwu_ans_challenge(const char *file, uint32_t *checksum)
{
    if (!file || !*file || !checksum || *checksum)
        return KXWU_BAD_ARG;
    const int fd = open(file, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        DPRINTF(0, "\terror: file %s qj_open(O_RDONLY) error\n", file);
        return KXWU_OPEN;
    }
    uint32_t length = 0;
    const int rc = crc(fd, checksum, &length);
    close(fd);
    if (rc) {
        DPRINTF(0, "\terror: crc() failure on %s\n", file);
        return KXWU_CHECKSUM;
    }
    return KXWU_OK;
}

namespace {

// The first line of strings' output holding the tag, read through a pipe;
// false when strings cannot run or no line holds it.
bool tag_line_from_strings(const char *path, std::string *line)
{
    char program[4096];
    if (kxwu_find_program("strings", program, sizeof program) != 1)
        snprintf(program, sizeof program, "strings");
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    char *argv[] = {program, const_cast<char *>("--"), const_cast<char *>(path), nullptr};
    DPRINTF(7, "\tsystem cmd: %s -- %s\n", program, path);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, program, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    bool found = false;
    if (spawned == 0) {
        FILE *in = fdopen(fds[0], "r");
        std::string current;
        for (int c; in && (c = fgetc(in)) != EOF;) {
            if (c != '\n') {
                if (current.size() < LINE_BYTES)
                    current.push_back(static_cast<char>(c));
                continue;
            }
            if (!found && current.find(Tag) != std::string::npos) {
                *line = current;
                found = true;
            }
            current.clear();
        }
        if (!found && current.find(Tag) != std::string::npos) {
            *line = current;
            found = true;
        }
        if (in)
            fclose(in);
        else
            close(fds[0]);
        int status = 0;
        waitpid(pid, &status, 0);
    } else {
        close(fds[0]);
    }
    if (!found)
        DPRINTF(0, "\terror: strstr failed to find Release tag\n");
    return found;
}

}  // namespace

int kxwu_get_binfile_vers(const char *path, char *version, uint32_t *length)
{
    if (version && length && *length)
        version[0] = '\0';
    if (!length || *length == 0 || !path || !*path || !version)
        return KXWU_BAD_ARG;
    if (access(path, F_OK) != 0) {
        DPRINTF(0, "\terror: filepathp %s does not exist\n", path);
        return KXWU_NO_PATH;
    }
    std::string line;
    if (!tag_line_from_strings(path, &line)) {
        std::string buffer(LINE_BYTES, '\0');
        if (find_string_in_file(path, Tag.c_str(), buffer.data(), buffer.size()) != 1) {
            DPRINTF(0, "\terror: strstr failed to find Release tag\n");
            return KXWU_NO_TAG;
        }
        line = buffer.c_str();
    }
    const size_t colon = line.find(':', line.find(Tag));
    std::string found = colon == std::string::npos ? "" : line.substr(colon + 1);
    found.erase(0, found.find_first_not_of(" \t"));
    if (found.size() > *length - 1) {
        DPRINTF(0, "\terror: *bufflenp=%u too small\n", *length);
        *length = static_cast<uint32_t>(found.size() + 1);
        DPRINTF(0, "\terror: *bufflenp>=%u needed\n", *length);
        return KXWU_TOO_SMALL;
    }
    memcpy(version, found.c_str(), found.size() + 1);
    DPRINTF(7, "\tversbuff=%s\n", version);
    return KXWU_OK;
}

void kxwu_attrlist_append(attr **head, attr **tail, const char *name, const val *values)
{
    if (!name || !head || !tail || (!*head && *tail)) {
        DPRINTF(0, "kxwu_attrlist_append(): invalid input\n");
        return;
    }
    attr *a = attr_new(name, nullptr);
    if (!a)
        return;
    vallist_free(a->values);
    a->values = vallist_dup(values);
    if (!*head) {
        DPRINTF(7, "\tdoing new list head ptr update\n");
        *head = a;
    } else {
        attr *last = *tail ? *tail : *head;
        while (last->next) {
            DPRINTF(7, "\tdoing minimal number of scans\n");
            last = last->next;
        }
        last->next = a;
    }
    *tail = a;
}

char *kxwu_get_temp_filename(const char *templ)
{
    if (!templ)
        return nullptr;
    const char *dir = find_qvrtmpdir();
    std::string name = std::string(dir ? dir : "/tmp") + "/" + templ;
    char *out = strdup(name.c_str());
    if (!out) {
        DPRINTF(0, "kxwu_get_temp_filename error allocating file name buffer\n");
        return nullptr;
    }
    DPRINTF(1, "kxwu_get_temp_filename using template %s\n", templ);
    const int fd = qj_mkstemp(out);
    if (fd < 0) {
        DPRINTF(0, "kxwu_get_temp_filename error creating temporary file name\n");
        free(out);
        return nullptr;
    }
    DPRINTF(1, "kxwu_get_temp_filename returned %s\n", out);
    close(fd);
    qj_shared_remove(out, 0);
    return out;
}

int kxwu_find_program(const char *name, char *buffer, size_t size)
{
    for (const char *dir : {"/bin", "/usr/bin", "/sbin", "/usr/sbin", "/usr/local/bin"}) {
        char path[4096];
        snprintf(path, sizeof path, "%s/%s", qj_syspath(dir).c_str(), name);
        if (qj_access(path, F_OK) != 0)
            continue;
        if (strlen(path) >= size)
            return 2;
        memcpy(buffer, path, strlen(path) + 1);
        return 1;
    }
    return 0;
}

int find_string_in_file(const char *file, const char *text, char *buffer, size_t size)
{
    const int fd = open(file, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        DPRINTF(0, "\terror: file %s qj_open(O_RDONLY) error\n", file);
        DPRINTF(0, "find_string_in_file %s %s %d\n", file, text, 0);
        return 0;
    }
    // Blocks of 1,024 bytes; the tail of the last kept so a text across them is found.
    const size_t want = strlen(text);
    std::string window;
    int result = 0;
    char block[1024];
    for (ssize_t n; !result && (n = read(fd, block, sizeof block)) > 0;) {
        window.append(block, static_cast<size_t>(n));
        const size_t at = window.find(text, 0, want);
        if (at == std::string::npos) {
            if (window.size() > want)
                window.erase(0, window.size() - want);
            continue;
        }
        std::string rest = window.substr(at);
        while (rest.find_first_of(std::string("\n\0", 2)) == std::string::npos &&
               (n = read(fd, block, sizeof block)) > 0)
            rest.append(block, static_cast<size_t>(n));
        rest.resize(std::min(rest.size(), rest.find_first_of(std::string("\n\0", 2))));
        if (rest.size() < size) {
            memcpy(buffer, rest.c_str(), rest.size() + 1);
            result = 1;
        } else {
            result = 2;
        }
    }
    close(fd);
    DPRINTF(0, "find_string_in_file %s %s %d\n", file, text, result);
    return result;
}

void kxwu_reslist_free(reslist *list)
{
    if (list)
        reslist_free(list);
}

void kxwu_attrlist_free(attr *list)
{
    if (list)
        attrlist_free(list);
}

void kxwu_vallist_free(val *list)
{
    if (list)
        vallist_free(list);
}

void kxwu_free(void *block)
{
    free(block);
}
