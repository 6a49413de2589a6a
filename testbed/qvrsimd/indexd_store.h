// The stand-in index daemon's store of each client's index (indexd.h): the framed file
// STATEDIR/indexd/<hex>.idx, which stays what tests and tools read and write, and beside
// it STATEDIR/indexdb/<hex>.sqlite, its SQLite index by path, file id and save time, so
// that a lookup reads the entries it answers and not the whole file.
//
// State: one open database per client for the life of the process. Each database keeps
// the stamp (inode, size, modification and change times) of the file it was made from;
// before any answer the file is stamped again, and a file whose stamp differs (written
// by someone else, a commit cut off between the file and the database, an index made
// before the database existed) is read again whole. The file is only ever replaced
// through a rename, so a reader sees the old index or the new one. A commit made while
// more saves of its client are open may leave the database behind the file until the
// next look-up or commit brings it up, in commit order. The look-ups are
// prepared once per database. While an indexd_store_reading lives, its client's
// database stays in one read transaction and its file is not stamped again. A walk over
// many entries reads them through an indexd_rows, one at a time, and never holds them all.
// Not thread-safe: the daemon's one lock guards every call.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

struct saverec;
struct sqlite3;
struct sqlite3_stmt;
class indexd_pending;

struct indexd_entry {
    std::string bytes;  // the idxrec6 as it travels; empty for a stored entry until fetched
    std::string path, fid;
    int64_t savetime = 0;
    uint32_t appid = 0;
    uint64_t size = 0;
    int64_t seq = -1;  // its place in the store's order; -1 for one held in memory
};

// Which entries a selection reads: every one, one path, one file id, or the paths below
// a directory (key: the directory's path ending in "/").
struct indexd_selector {
    enum kind_t { ALL, PATH, FID, BELOW } kind = ALL;
    std::string key;
};

// The directory the store keeps its files under; before any other call.
void indexd_store_init(const std::string &statedir);
// The hex name of a client's files ("-" for an empty name).
std::string indexd_store_name(const std::string &client);
bool indexd_store_exists(const std::string &client);
// The client's entries the selector names, in store order (one path's: newest first,
// then in store order, as its index holds them), their bytes not read; an absent index
// has none. False when the file cannot be read or holds what is not an
// index (out cleared).
bool indexd_store_select(const std::string &client, const indexd_selector &sel,
                         std::vector<indexd_entry> &out);
// The orders a selection is read in: the store's, its reverse, or by path (bytes
// ascending), the newest save time first, then the store's.
enum class indexd_order { STORE, STORE_DESC, BY_PATH };
// A selection read one entry at a time, from the client's index or a session's waiting
// entries: a walk of millions of entries holds one. Lives within one call of the daemon
// (the index may change between calls); while a source has no rows (an absent index),
// it gives none.
class indexd_rows {
public:
    indexd_rows(const std::string &client, const indexd_selector &sel, indexd_order order);
    indexd_rows(const indexd_pending &pending, const indexd_selector &sel, indexd_order order);
    ~indexd_rows();
    indexd_rows(const indexd_rows &) = delete;
    indexd_rows &operator=(const indexd_rows &) = delete;
    // 1: the next entry in e (bytes filled in only for a waiting entry), 0: the end,
    // -1: the selection cannot be read.
    int next(indexd_entry &e);
    // In path order: the rows from the first path at or after path on.
    void seek(const std::string &path);

private:
    void start(sqlite3 *db, bool with_bytes, const indexd_selector &sel, indexd_order order);
    sqlite3_stmt *stmt_ = nullptr;
    bool with_bytes_ = false;
    bool failed_ = false;
    bool done_ = false;
    int from_at_ = 0;  // the parameter of the lower path bound (path order), 0: none
};
// Fills in e.bytes for a stored entry; false when it is no longer there.
bool indexd_store_bytes(const std::string &client, indexd_entry &e);
// While it lives, the client's selections and fetches read one version of its index
// in one read of the database: the file is stamped once, not per call. One at a time
// (a second holds nothing); a commit or a removal ends it.
class indexd_store_reading {
public:
    explicit indexd_store_reading(const std::string &client);
    ~indexd_store_reading();
    indexd_store_reading(const indexd_store_reading &) = delete;
    indexd_store_reading &operator=(const indexd_store_reading &) = delete;

private:
    bool holds = false;
};
// A session's entries waiting for its end, in a private database on disk (gone with the
// object) whose pages in memory are bounded: a session of millions of entries holds a few
// MiB. Nothing is made until the first add. Not thread-safe, like the rest of the store.
class indexd_pending {
public:
    indexd_pending();
    ~indexd_pending();
    indexd_pending(indexd_pending &&) noexcept;
    indexd_pending &operator=(indexd_pending &&) noexcept;
    // False when the entry cannot be kept (no temporary file, a full disk).
    bool add(const indexd_entry &e);
    // The waiting entries the selector names, in the order indexd_store_select gives,
    // bytes filled in (seq -1).
    // False (out cleared) when they cannot be read.
    bool select(const indexd_selector &sel, std::vector<indexd_entry> &out) const;
    bool empty() const { return count_ == 0; }
    void clear();
    // Calls f with each waiting entry in store order, bytes filled in; false when a read
    // fails or f returns false.
    bool each(const std::function<bool(const indexd_entry &)> &f) const;

private:
    friend class indexd_rows;
    struct impl;
    std::unique_ptr<impl> p_;
    uint64_t count_ = 0;
};

// Commits to the client's index (made when absent): the entries of the save times in
// deleted leave, added come after the rest in its order. False when nothing changed.
// The file is written beside the old one, synced and renamed, in pieces: memory stays
// bounded. durable (when set) is called once the new file is in place, before the
// database follows it, so that an answer need not wait for the database. With
// more_to_come (more saves of the client still open) and nothing deleted, the database
// may follow later, at the next look-up or commit: added is moved into the store.
bool indexd_store_commit(const std::string &client, const std::set<int64_t> &deleted,
                         indexd_pending &added, const std::function<void()> &durable = nullptr,
                         bool more_to_come = false);
bool indexd_store_commit(const std::string &client, const std::set<int64_t> &deleted,
                         const std::vector<indexd_entry> &added);
// Removes the client's index and its database; false when the index was not there.
bool indexd_store_remove(const std::string &client);

// The entry that bytes encode, its fields filled in; false when they encode none.
bool indexd_entry_parse(std::string bytes, indexd_entry &e);
// The record that bytes encode (indexd_record_free), absent when they encode none.
saverec *indexd_record_decode(const std::string &bytes);
void indexd_record_free(saverec *r);
