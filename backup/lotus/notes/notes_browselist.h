// The browselist: for every directory that leads from "/" to a selected
// entry, the list of that directory's entries, gathered by the parent while
// the selection walks, spilled to a cache file past a size limit, and saved
// as XBSA directory objects in a save set of its own ("<base>_browselist").
// Parent process, main thread only; one cache file may be open per process.
//
// State: the directory map (path without a trailing "/" except "/" itself
// -> names, newest first, a directory's name ending in "/"); cacheSize (the
// names' lengths + 16 each, plus each directory's length once) never above
// cacheLimit at a directory boundary once flushed; totalSize (the sizes of
// earlier fillings, reported with the save set, then 0); serializedBytes
// (non-zero exactly while a cache file holds records to read back).
#pragma once

#include <cstdint>
#include <cstdio>
#include <forward_list>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "backup/lotus/engine/lotus_shm.h"
#include "messages/msgrec.h"
#include "module/log/tqv_logger.h"
#include "xbsa/xbsa.h"

struct dosdirentry;
struct notes_save;

// One record of a cache file: the directory line, the count line and that
// many names, trailing blanks of the path and names removed. 1 with a
// record, 0 at the end of the file, -1 when the count line is missing, -2
// when fewer names follow than counted (what was read is in names). A
// count that is not a positive number reads no names.
int browselist_read_record(FILE *f, std::string *path, std::vector<std::string> *names);

class DirIndexList {
public:
    // A directory the selection could not open: the selection logs it and
    // skips the path. Carries the record (the caller frees it).
    class diropen_errinfo : public std::runtime_error {
    public:
        explicit diropen_errinfo(errinfo *record);
        errinfo *get_errinfo() const { return record_; }

    private:
        errinfo *record_;
    };

    // cacheDir is find_qvrapps_tmpdir() when none; proves it writable by
    // creating and deleting the cache file. Throws errinfo*.
    explicit DirIndexList(tqv_logger_t logger, const char *cacheDir = nullptr);
    virtual ~DirIndexList();
    DirIndexList(const DirIndexList &) = delete;
    DirIndexList &operator=(const DirIndexList &) = delete;

    // Trailing blanks and one "/" dropped; the file is "BrowselistCache"
    // followed by "_<pid>" until no such file exists. Throws errinfo*.
    void setBrowselistCacheUnique(const std::string &dir);
    void setCacheLimit(uint64_t bytes) { cacheLimit_ = bytes; }
    void setExpireAge(uint64_t seconds) { expireAge_ = seconds; }

    // Lists every directory from the entry's parent up to "/", stopping at
    // the first one already listed. Throws diropen_errinfo for a directory
    // that cannot be read and errinfo* (79794) when the run is stopped.
    void addParentDirsToIndex(const char *path);
    // After the selection walked dir: spills the map to the cache file when
    // dir is listed and the cache has reached its limit. Throws errinfo*.
    void flushEntriesToFileCache(const char *dir);
    // The whole save over its own XBSA session; the save set goes to the
    // front of the record's list and its counts to fileCount and dataSize.
    // Throws errinfo*; a failure after the transaction began aborts it and
    // terminates the session first.
    void backup(notes_save *record);
    // Adds the held size to totalSize and drops the lists not yet saved.
    void clear();

    bool contains(const std::string &dir) const { return map_.count(dir) != 0; }
    // The names of dir, newest first; empty when it is not listed.
    std::forward_list<std::string> entries(const std::string &dir) const;
    size_t cardinality() const { return map_.size(); }
    uint64_t cacheSize() const { return cacheSize_; }
    uint64_t totalSize() const { return totalSize_; }
    uint64_t serializedBytes() const { return serializedBytes_; }
    const std::string &cacheDir() const { return cacheDir_; }
    const std::string &cachePath() const { return cachePath_; }
    const SSItem &ssRecord() const { return ssRecord_; }

private:
    void addEntriesToDir(const std::string &dir);
    void addEntry(const std::string &dir, const std::string &name);
    static bool isDirectory(const std::string &path);
    void serializeBrowselist();
    void openBrowselistCache(const char *mode);
    void releaseBrowselistCacheFile();
    void releaseDiscardedCacheFiles();
    bool old_enough(const std::string &path) const;
    static std::string trimTrailingSpace(std::string text);
    void startBackup(notes_save *record);
    void backupCachedEntries(notes_save *record);
    void commitBrowselistToXDRStream(notes_save *record);
    int createObj(notes_save *record, const std::string &dir, dosdirentry *list);
    void endBackup(notes_save *record);
    void gatherGrprunDataBrowselist(notes_save *record);
    void abortSession();

    tqv_logger_t logger_;
    std::map<std::string, std::forward_list<std::string>> map_;
    uint64_t cacheSize_ = 0;
    uint64_t totalSize_ = 0;
    uint64_t cacheLimit_ = 10485760;
    uint64_t serializedBytes_ = 0;
    uint64_t expireAge_ = 86400;
    SSItem ssRecord_{};
    std::string cacheDir_;
    std::string cachePath_;
    FILE *cacheFile_ = nullptr;
    bool inTxn_ = false;
};

// The record's browselist, made on first use with the record's
// QVR_BROWSELIST_* settings. Throws errinfo* when the cache directory is
// unusable.
DirIndexList &notes_dir_index(notes_save *record);
