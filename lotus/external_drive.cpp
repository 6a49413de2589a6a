// Drive and share roots of recover paths mapped to their other form.
#include "lotus/external_drive.h"

#include <cctype>
#include <cstring>
#include <string>

#include "backup/lotus/lotus_errinfo.h"
#include "liblocal/fs/qjpath.h"
#include "lotus/kxwu_util.h"
#include "messages/vallist.h"
#include "module/parm/tqv_parms_list.h"

namespace {

constexpr size_t PATH_BYTES = 12288;
constexpr size_t LIST_PATH_BYTES = 1024;
const char *const Prefix = "NOTES:";

// Entry and exit lines of one operation, the exit also when it throws.
struct Trace {
    Trace(tqv_logger_t logger, const char *name) : logger_(logger), name_(name)
    {
        tqv_logger_entry_msg(logger_, name_);
    }
    ~Trace() { tqv_logger_exit_msg(logger_, name_, nullptr); }
    tqv_logger_t logger_;
    const char *name_;
};

template <typename... Args>
[[noreturn]] void fail(int code, const char *format, const Args &...args)
{
    throw runtime_errinfo(msg_create(0, code, format, args...));
}

bool unc(const std::string &path)
{
    return is_unc_path(path.c_str()) != 0;
}

std::string lower(const std::string &text)
{
    std::string out = text;
    for (char &c : out)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return out;
}

// "C:" -> "/C/"; a UNC name stays.
std::string framed(const std::string &text)
{
    if (unc(text) || text.empty())
        return text;
    std::string out = "/" + text;
    out.back() = '/';
    return out;
}

}  // namespace

ExternalDrive::ExternalDrive(tqv_logger_t logger) : logger_(logger)
{
    getMapOfVolumesToUNC(false, true, true);
}

ExternalDrive::~ExternalDrive()
{
    logger_ = nullptr;
}

void ExternalDrive::getMapOfVolumesToUNC(bool remoteOnly, bool driveToUnc, bool uncToDrive)
{
    const char *fn = "ExternalDrive::getMapOfVolumesToUNC";
    Trace trace(logger_, fn);
    if (!driveToUnc && !uncToDrive)
        fail(55000, "%s: Drive letter and UNC are not requested. Specify a drive letter or UNC.",
             ARGDESC_STRING, fn);
    val *drives = nullptr, *types = nullptr;
    if (kxwu_list_drives(&drives, &types) != 0)
        fail(55000, "%s: Failed to obtain a list of volumes and their types.", ARGDESC_STRING, fn);
    for (const val *d = drives, *t = types; d && t; d = d->next, t = t->next) {
        if (remoteOnly && strcmp(t->text, "REMOTE") != 0)
            continue;
        char full[PATH_BYTES];
        if (!fullpath2(d->text, full, sizeof full, 2))
            continue;
        const std::string drive = d->text, root = full;
        if (driveToUnc && !map_.count(drive)) {
            map_[drive] = root;
            map_[lower(drive)] = root;
            addNormalisedEntries(drive, root);
        }
        if (uncToDrive && !map_.count(root)) {
            map_[root] = drive;
            map_[lower(root)] = drive;
        }
    }
    kxwu_vallist_free(drives);
    kxwu_vallist_free(types);
    for (const auto &[from, to] : map_)
        tqv_logger_msg_level(logger_, 9, "%s: Recognized unique map entry [ %s ] = %s", fn,
                             from.c_str(), to.c_str());
}

void ExternalDrive::addNormalisedEntries(const std::string &drive, const std::string &root)
{
    Trace trace(logger_, "ExternalDrive::addNormalisedEntries");
    const std::string d = framed(drive), u = framed(root);
    const std::string ld = unc(drive) ? d : lower(d), lu = unc(root) ? u : lower(u);
    map_.emplace(d, u);
    map_.emplace(ld, lu);
    // The forms without the leading "/"; an entry already there keeps its
    // first mapping rather than taking an empty one.
    auto bare = [](const std::string &s, bool isUnc) { return isUnc ? s : s.substr(1); };
    const std::string bd = bare(d, unc(drive)), bu = bare(u, unc(root));
    const std::string bld = bare(ld, unc(drive)), blu = bare(lu, unc(root));
    if (!bd.empty() && !bu.empty())
        map_[bd] = bu;
    if (!bld.empty() && !blu.empty())
        map_[bld] = blu;
}

void ExternalDrive::convertPathsDriveToMapped(const std::string &path, std::string &out)
{
    const char *fn = "ExternalDrive::convertPathsDriveToMapped";
    Trace trace(logger_, fn);
    std::string root;
    if (unc(path)) {
        char buffer[PATH_BYTES] = "";
        get_unc_root(path.c_str(), buffer, sizeof buffer);
        root = std::string(buffer) + "/";
    } else if (path.size() > 3 && path[0] == '/' && path[3] == '/') {
        root = path.substr(0, 4);
    } else if (path.size() > 2) {
        root = path.substr(0, 3);
    }
    const auto found = map_.find(root);
    if (found == map_.end())
        fail(55000, "%s: Path, '%s', does not contain a known drive.", ARGDESC_STRING, fn,
             ARGDESC_STRING, path.c_str());
    out = found->second + path.substr(std::min(root.size(), path.size()));
}

void ExternalDrive::convertBufPathsDriveToMapped(const char *path, char *buffer, size_t size)
{
    const char *fn = "ExternalDrive::convertBufPathsDriveToMapped";
    Trace trace(logger_, fn);
    if (!path || !*path || !buffer || size == 0)
        fail(55000, "%s: Parameter value is missing. Specify a valid parameter value.",
             ARGDESC_STRING, fn);
    std::string out;
    convertPathsDriveToMapped(path, out);
    if (out.size() >= size)
        fail(55000,
             "%s: Failed to substitute the drive in path '%s' with the mapped one. The output "
             "buffer requires (%d + 1) more characters.",
             ARGDESC_STRING, fn, ARGDESC_STRING, path, ARGDESC_INT,
             inttostr(static_cast<int>(out.size() - size)));
    memcpy(buffer, out.c_str(), out.size() + 1);
}

void ExternalDrive::convertExtPathDriveToMappedUNC(const char *path, char *buffer, size_t size)
{
    const char *fn = "ExternalDrive::convertExtPathDriveToMappedUNC";
    Trace trace(logger_, fn);
    if (!path || !*path || !buffer || size == 0)
        fail(55000, "%s: Parameter value is missing. Specify a valid parameter value.",
             ARGDESC_STRING, fn);
    std::string out = path;
    if (!unc(out))
        convertPathsDriveToMapped(path, out);
    if (out.size() >= size)
        fail(55000,
             "%s: Failed to replace the path '%s' with the mapped one. The output buffer "
             "requires (%d + 1) more characters.",
             ARGDESC_STRING, fn, ARGDESC_STRING, path, ARGDESC_INT,
             inttostr(static_cast<int>(out.size() - size)));
    memcpy(buffer, out.c_str(), out.size() + 1);
}

void ExternalDrive::overwritePaths(tqv_parms_list_t *parms, val **paths, val *fresh)
{
    if (tqv_error_t err = tqv_parms_list_overwrite(parms, "QVR_BACKUP_PATHS", fresh)) {
        tqv_error_destroy(err);
        vallist_free(fresh);
        fail(55000, "%s: Failed to update parameter '%s'.", ARGDESC_STRING,
             "ExternalDrive::overwritePaths", ARGDESC_STRING, "QVR_BACKUP_PATHS");
    }
    vallist_free(*paths);
    *paths = fresh;
}

void ExternalDrive::replacePathParmListWithMappedDrive(bool uncFlag, tqv_parms_list_t *parms,
                                                       val **paths)
{
    Trace trace(logger_, "ExternalDrive::replacePathParmListWithMappedDrive");
    auto needs = [&](const char *p) { return uncFlag == unc(p); };
    bool any = false;
    for (const val *v = *paths; v; v = v->next)
        any = any || needs(v->text);
    if (!any)
        return;
    val *fresh = nullptr, *tail = nullptr;
    try {
        for (const val *v = *paths; v; v = v->next) {
            char buffer[LIST_PATH_BYTES];
            if (needs(v->text))
                convertBufPathsDriveToMapped(v->text, buffer, sizeof buffer);
            vallist_append(&fresh, &tail, needs(v->text) ? buffer : v->text);
        }
    } catch (...) {
        vallist_free(fresh);
        throw;
    }
    overwritePaths(parms, paths, fresh);
}

void ExternalDrive::replaceRecovDriveLetterPathParmListWithUNC(tqv_parms_list_t *parms, val **paths)
{
    const char *fn = "ExternalDrive::replaceRecovDriveLetterPathParmListWithUNC";
    Trace trace(logger_, fn);
    const size_t prefix = strlen(Prefix);
    auto body = [&](const char *p) {
        return strncmp(p, Prefix, prefix) == 0 ? std::string(p + prefix) : std::string(p);
    };
    bool allUnc = true;
    for (const val *v = *paths; v; v = v->next)
        allUnc = allUnc && (strcmp(v->text, Prefix) == 0 || unc(body(v->text)));
    if (allUnc)
        return;
    val *fresh = nullptr, *tail = nullptr;
    for (const val *v = *paths; v; v = v->next) {
        const bool prefixed = strncmp(v->text, Prefix, prefix) == 0;
        const std::string text = body(v->text);
        if (strcmp(v->text, Prefix) == 0 || unc(text)) {
            vallist_append(&fresh, &tail, v->text);
            continue;
        }
        char buffer[LIST_PATH_BYTES];
        if (!prefixed) {
            try {
                convertBufPathsDriveToMapped(v->text, buffer, sizeof buffer);
            } catch (...) {
                vallist_free(fresh);
                throw;
            }
            vallist_append(&fresh, &tail, buffer);
            continue;
        }
        try {
            convertBufPathsDriveToMapped(text.c_str(), buffer, sizeof buffer);
        } catch (runtime_errinfo &e) {
            msg_free(e.get_errinfo());
            tqv_logger_msg_level(logger_, 9,
                                 "%s: Saveset %s presumed to contain a description. No UNC path "
                                 "changes attempted.",
                                 fn, v->text);
            vallist_append(&fresh, &tail, v->text);
            continue;
        }
        if (strlen(buffer) >= LIST_PATH_BYTES - 1 - prefix) {
            vallist_free(fresh);
            fail(53000,
                 "%s: Failed to append substituted path, '%s', to NOTES: due to insufficient disk "
                 "space.",
                 ARGDESC_STRING, fn, ARGDESC_STRING, buffer);
        }
        vallist_append(&fresh, &tail, (std::string(Prefix) + buffer).c_str());
    }
    overwritePaths(parms, paths, fresh);
}

void ExternalDrive::replaceBkupUncPathParmListWithDriveLetter(tqv_parms_list_t *parms, val **paths)
{
    Trace trace(logger_, "ExternalDrive::replaceBkupUncPathParmListWithDriveLetter");
    bool any = false;
    for (const val *v = *paths; v; v = v->next)
        any = any || unc(v->text);
    if (!any)
        return;
    val *fresh = nullptr, *tail = nullptr;
    try {
        for (const val *v = *paths; v; v = v->next) {
            char buffer[LIST_PATH_BYTES];
            if (unc(v->text))
                convertBufPathsDriveToMapped(v->text, buffer, sizeof buffer);
            vallist_append(&fresh, &tail, unc(v->text) ? buffer : v->text);
        }
    } catch (...) {
        vallist_free(fresh);
        throw;
    }
    overwritePaths(parms, paths, fresh);
}

char *ExternalDrive::toLower(const char *path, char *buffer, size_t size)
{
    const size_t n = strlen(path);
    if (n >= size)
        fail(53000, "%s: Failed to copy the file, '%s', due to insufficient disk space, %ld bytes.",
             ARGDESC_STRING, "ExternalDrive::toLower", ARGDESC_STRING, path, ARGDESC_LONG,
             longtostr(static_cast<long>(size)));
    memcpy(buffer, path, n + 1);
    for (char *c = buffer; *c; ++c)
        *c = static_cast<char>(tolower(static_cast<unsigned char>(*c)));
    return buffer;
}
