// Maps the drive or share root of a path to its other form (a drive to the
// share behind it and back), so that recover paths written one way match
// backups saved the other way. On this platform the only drive is "/",
// which maps to itself. Every failure is thrown as runtime_errinfo whose
// text begins with the operation's name; a replace that fails leaves the
// parameter list and the caller's list as they were. One thread.
//
// State: map_ holds root -> mapped root for the plain, lower-case and
// framed ("/C/") forms; filled by the constructor, read-only afterwards.
#pragma once

#include <cstddef>
#include <map>
#include <string>

#include "module/log/tqv_logger.h"

struct tqv_parms_list_t;
struct val;

class ExternalDrive {
public:
    explicit ExternalDrive(tqv_logger_t logger);
    virtual ~ExternalDrive();
    ExternalDrive(const ExternalDrive &) = delete;
    ExternalDrive &operator=(const ExternalDrive &) = delete;

    void getMapOfVolumesToUNC(bool remoteOnly, bool driveToUnc, bool uncToDrive);
    // The path with its root replaced by the mapped root.
    void convertPathsDriveToMapped(const std::string &path, std::string &out);
    // Into buffer, which must hold the result and its terminator.
    void convertBufPathsDriveToMapped(const char *path, char *buffer, size_t size);
    // As above; a UNC name is copied unchanged.
    void convertExtPathDriveToMappedUNC(const char *path, char *buffer, size_t size);
    // QVR_BACKUP_PATHS and *paths (replaced, the old list freed) get the
    // converted paths: UNC names when unc, others when not.
    void replacePathParmListWithMappedDrive(bool unc, tqv_parms_list_t *parms, val **paths);
    void replaceRecovDriveLetterPathParmListWithUNC(tqv_parms_list_t *parms, val **paths);
    void replaceBkupUncPathParmListWithDriveLetter(tqv_parms_list_t *parms, val **paths);
    // A lower-case copy in buffer (the caller's).
    char *toLower(const char *path, char *buffer, size_t size);

    const std::map<std::string, std::string> &map() const { return map_; }

private:
    void addNormalisedEntries(const std::string &drive, const std::string &root);
    void overwritePaths(tqv_parms_list_t *parms, val **paths, val *fresh);

    tqv_logger_t logger_;
    std::map<std::string, std::string> map_;
};
