// DB2History: the work of krixdb2sync for the save times of snapshot save
// sets that the server removes: each save time's ACS metadata looked up in
// the client file index, DB2's history pruned for its DB2 backup timestamp
// by a script run as the instance user, its save sets removed, and the
// verdict written on standard output for the server's check program.
//
// State: one instance per process (getInstance makes it, the program
// deletes it). It owns the index accessor, a copy of the save times (keys
// compared by identity: command-line order, a repeated save time taken
// twice) and its last error (an owned copy); the configuration list is the
// program's. The save sets removed during the run are remembered so that
// two save times of one backup remove its save set once. One thread.
#pragma once

#include <sys/types.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "db2/acs/acs_cfx.h"
#include "messages/attrlist.h"
#include "messages/msgrec.h"

// Keys compare by address: the same text given twice is two keys.
struct db2sync_by_identity {
    bool operator()(const char *a, const char *b) const { return a < b; }
};
using db2sync_sstime_map = std::map<const char *, const char *, db2sync_by_identity>;

// The working maps of one run: one entry per metadata record found, keyed
// by the record's timestamp text (records of one timestamp stay separate).
struct db2sync_entry {
    std::string timestamp, user, dbname;
    qjui_t ssid{};
};

class DB2History {
public:
    static DB2History *getInstance();
    virtual ~DB2History();
    DB2History(const DB2History &) = delete;
    DB2History &operator=(const DB2History &) = delete;

    // Kept, not owned: it must outlive the instance.
    void setCfgAttrList(attr *attrs) { m_cfg = attrs; }
    void setSstimeValues(const db2sync_sstime_map &sstimes) { m_sstimes = sstimes; }
    const db2sync_sstime_map &sstimeValues() const { return m_sstimes; }
    // 0, or -1 when a timestamp failed (its line written); the save times
    // whose metadata could not be read have their own lines only.
    int execute();
    int prepareAndExecuteScripts(std::vector<db2sync_entry> entries,
                                 std::vector<std::pair<std::string, std::string>> sstimes);
    // Writes the prune script of the entry as name in the scripts' directory
    // (created afresh, 0700, owned by the instance user). Values are checked
    // before they are quoted.
    int createScript(int dirfd, const std::string &name, const db2sync_entry &entry);
    // Runs the script as the instance user and judges its output and exit.
    int runScript(int dirfd, const std::string &name, const db2sync_entry &entry);
    int removeScript(int dirfd, const std::string &name);
    int reportToQvrsnapck(const std::string &timestamp,
                          const std::vector<std::pair<std::string, std::string>> &sstimes,
                          int result);
    int deleteSsids(const std::string &timestamp, const std::vector<db2sync_entry> &entries,
                    int flag);
    void setErrorInfo(const errinfo *err);
    errinfo *getErrorInfo() const { return m_err; }

    // The script's text for the entry, or empty with the last error set
    // when a value cannot go into a shell line.
    std::string scriptText(const db2sync_entry &entry);

private:
    DB2History() = default;
    // Watches the started script to its end (or its deadline, then kills
    // its process group): 0 only for DB2's success line and exit 0.
    int watchScript(pid_t pid, int fd);

    ClientFileIndex m_cfx;
    attr *m_cfg = nullptr;
    db2sync_sstime_map m_sstimes;
    errinfo *m_err = nullptr;
    std::string m_db2User;
    std::vector<qjui_t> m_removed;
    std::set<size_t> m_reported;
};

// DB2's output as the script's pipe gives it, cut anywhere: each chunk
// logged, each whole line looked at for the success line. A line longer
// than db2sync_line_keep cannot be that line; only its head is kept.
constexpr size_t db2sync_line_keep = 4096;
struct db2sync_output_watch {
    std::string line;
    bool succeeded = false;

    void take(const char *data, size_t n);
    // Ends the line in hand (also the last one, without its line feed).
    void finish();
};

// Checks used before a value enters a prune script.
bool db2sync_valid_timestamp(const std::string &text);
// DB2's rule for a database name: 1 to 8 of A-Z, a-z, 0-9, @, #, $ and _,
// not beginning with a digit or _.
bool db2sync_valid_dbname(const std::string &text);
// An absolute path without control characters.
bool db2sync_valid_path(const std::string &text);
// The text in single quotes for /bin/sh.
std::string db2sync_shell_quote(const std::string &text);
// Whether a line of the output begins with DB2's prune success message.
bool db2sync_prune_succeeded(const std::string &output);
