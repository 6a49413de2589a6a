// Appliance index sessions over the stand-in appliance: record files written
// by Debian's sqlite3 shell from the record-file schema (one shell run for
// many files, each ATTACHed, filled and DETACHed), entry blobs encoded with
// the index XDR filter, and index sessions opened through the real pseudo
// client (zv_pconn, index_start_zv).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "messages/attrlist.h"
#include "qvr/lib/fsys/idx_util_zv.h"
#include "qvr/lib/fsys/idx_zv_backend.h"
#include "testutil/direct_standins.h"
#include "qvr/lib/protocols/index_prot.h"
#include "qvr/lib/protocols/mmdb_rec.h"
#include "qvr/lib/rap/resencrypt.h"
#include "qvr/lib/savestream/clientattr.h"
#include "rpc/lib/clnt/clnt.h"
#include "rpc/lib/xdr/xdr_mem.h"
#include "testutil/testfiles.h"

class ZvIndex : public DirectStandins {
protected:
    static constexpr const char *kD = "/unit1/idx";

    void SetUp() override
    {
        // The base class goes first because disk() is built on the inherited dir_.
        DirectStandins::SetUp();
        std::filesystem::create_directories(disk());
    }

    void TearDown() override
    {
        for (index_handle_t *h : sessions_)
            index_free_handle_zv(h);
        sessions_.clear();
        // Tests change this id, and a value left behind would carry over into the next test.
        zv_set_thread_appid(0);
        DirectStandins::TearDown();
    }

    // The stand-in's directory of the device path D.
    std::string disk() const { return dir_ + "/zv/hosts/zv1/fs/unit1/idx"; }

    // A read (or other mode) session of client with the index options given.
    index_handle_t *session(const char *client, int32_t appid,
                            std::vector<std::pair<std::string, std::string>> options = {},
                            int32_t mode = ZV_MODE_READ)
    {
        attr *a = nullptr;
        char *scrambled = rapdecrypt("secret", Rap_builtin_legacy_key);
        attrlist_set(&a, "hosts", "zv1");
        attrlist_set(&a, "Server independent device path", kD);
        attrlist_set(&a, "username", "alice");
        attrlist_set(&a, "password", scrambled);
        attrlist_set(&a, "Disable DFA-ZV", "False");
        attrlist_set(&a, "auth index", client);
        for (auto &o : options)
            attrlist_set(&a, o.first.c_str(), o.second.c_str());
        // The list is still used after this free, so the code relies on attrlist_set not keeping
        // the pointer it was given.
        std::free(scrambled);
        CLIENT *c = nullptr;
        errinfo *e = zv_pconn(a, &c);
        attrlist_free(a);
        EXPECT_EQ(e, nullptr) << text(e);
        // On failure no session takes over the client, so it is destroyed here if one was made.
        // The null result lets the caller's ASSERT_NE stop the test.
        if (e) {
            if (c)
                CLNT_DESTROY(c);
            return nullptr;
        }
        index_handle_t *h = nullptr;
        e = index_start_zv(c, client, static_cast<uint32_t>(appid), mode, 0, &h);
        EXPECT_EQ(e, nullptr) << text(e);
        if (h)
            sessions_.push_back(h);
        return h;
    }

    // Takes the handle out of sessions_ before freeing it; otherwise TearDown would free it a
    // second time.
    void end(index_handle_t *h)
    {
        sessions_.erase(std::remove(sessions_.begin(), sessions_.end(), h), sessions_.end());
        index_free_handle_zv(h);
    }

    static std::string hex(const char *p, size_t n)
    {
        static const char digits[] = "0123456789abcdef";
        std::string out;
        for (size_t i = 0; i < n; ++i) {
            // Without the cast a byte of 0x80 or more could be negative as a char and index before
            // the table. The byte 0x5a gives "5a".
            out += digits[static_cast<unsigned char>(p[i]) >> 4];
            out += digits[static_cast<unsigned char>(p[i]) & 15];
        }
        return out;
    }

    // One index entry's XDR blob as an SQL literal.
    static std::string entry_blob(const std::string &name, int64_t t, uint64_t id)
    {
        // Zeroed so that fields not set below have a defined value when the filter reads them.
        saverec r{};
        std::string fid = "fid" + std::to_string(id);
        r.sr_id = id;
        r.sr_size = 512 * id;
        r.sr_savetime = t;
        r.sr_appid = 7;
        r.sr_filename = const_cast<char *>(name.c_str());
        // Only points into the local string fid, which must therefore live until the encoding
        // below is done. Id 3 gives "fid3" and a size of 1536.
        r.sr_fid = {static_cast<uint32_t>(fid.size()), fid.data()};
        r.sr_catype = CATYPE_NONE;
        char buf[ZV_IDXREC_XDR_MAX];
        XDR x;
        __qjmo_xdrmem_create(&x, buf, sizeof buf, XDR_ENCODE);
        EXPECT_TRUE(xdr_idxrec6(&x, &r));
        // The stream position is the number of bytes encoded, so the unused rest of buf stays out
        // of the literal.
        return "X'" + hex(buf, XDR_GETPOS(&x)) + "'";
    }

    static std::string ss_blob(int64_t t, const std::string &name)
    {
        ss_t ss{};
        ss.ss_time = ss.ss_time2 = ss.ss_time4 = t;
        ss.ss_ssid.idtype = 17;
        ss.ss_host = const_cast<char *>("client1");
        ss.ss_name = const_cast<char *>(name.c_str());
        std::vector<char> buf(65536);
        XDR x;
        __qjmo_xdrmem_create(&x, buf.data(), static_cast<int>(buf.size()), XDR_ENCODE);
        EXPECT_TRUE(xdr_ss_t(&x, &ss));
        return "X'" + hex(buf.data(), XDR_GETPOS(&x)) + "'";
    }

    // Describes one file for write_records. The defaults give a complete file; a test clears a
    // table flag or names a garbled row to make a defective one.
    struct RecFile {
        RecFile(std::string p, int64_t time, std::vector<std::string> n)
            : path(std::move(p)), t(time), names(std::move(n))
        {}
        std::string path;  // on disk
        int64_t t;
        std::vector<std::string> names;
        bool ss_table = true;
        bool idx_table = true;
        std::string garbled_row;  // a name whose blob is not XDR
    };

    // The record file of t: current layout below D/client/appid/2.0/meta_rec.
    std::string rec_path(const std::string &client, int appid, const std::string &subspace,
                         int64_t t) const
    {
        // A bucket spans 10000 time units: 1700048403 / 10000 gives _ts10k_170004. An empty
        // subspace adds no path component, so the buckets then sit directly below meta_rec.
        return disk() + "/" + client + "/" + std::to_string(appid) + "/2.0/meta_rec/" +
               (subspace.empty() ? "" : subspace + "/") + "_ts10k_" + std::to_string(t / 10000) +
               "/" + std::to_string(t) + ".rec";
    }

    // Writes the files with one run of the sqlite3 shell.
    void write_records(const std::vector<RecFile> &files)
    {
        std::string script = dir_ + "/records.sql";
        {
            // The inner block closes the stream, which flushes the whole script to disk before the
            // shell reads it.
            std::ofstream out(script);
            for (const RecFile &f : files) {
                // SQLite creates a missing database file but not the directories above it.
                std::filesystem::create_directories(std::filesystem::path(f.path).parent_path());
                // No journal or sync: the files are made once, for reading.
                out << "ATTACH '" << f.path << "' AS r;\nPRAGMA r.journal_mode = OFF;\n"
                    << "PRAGMA r.synchronous = OFF;\nBEGIN;\n";
                if (f.idx_table)
                    out << "CREATE TABLE r.tbl_idx_records (filename TEXT, fid TEXT, savetime "
                           "INTEGER, xdr BLOB);\n";
                if (f.ss_table)
                    out << "CREATE TABLE r.tbl_ss_records (ss_name TEXT, ss_time INTEGER, xdr "
                           "BLOB);\n";
                uint64_t id = 1;
                for (const std::string &n : f.names) {
                    if (!f.idx_table)
                        break;
                    // The id advances only for good rows and restarts at 1 in each file, so a
                    // garbled second row of three leaves ids 1 and 2 to the others.
                    std::string blob = n == f.garbled_row ? "X'00000001ffff'"
                                                          : entry_blob(n, f.t, id++);
                    // The name goes into the SQL unescaped, so it must not contain a single quote.
                    out << "INSERT INTO r.tbl_idx_records VALUES ('" << n << "', 'fid', " << f.t
                        << ", " << blob << ");\n";
                }
                if (f.ss_table)
                    out << "INSERT INTO r.tbl_ss_records VALUES ('db full', " << f.t << ", "
                        << ss_blob(f.t, "db full") << ");\n";
                // The commit comes first because SQLite does not detach a database inside an open
                // transaction. Detaching frees the name r for the next file and keeps the run
                // below SQLite's limit on attached databases.
                out << "COMMIT;\nDETACH r;\n";
            }
        }
        int status = -1;
        std::string out = testutil::run_output("sqlite3 -batch :memory: < '" + script + "' 2>&1",
                                               &status);
        // A failed ASSERT leaves only this function; the calling test goes on.
        ASSERT_EQ(status, 0) << out;
    }

    // Entry names of a save set: "/<tag>/<t>/<j>".
    static std::vector<std::string> names(const std::string &tag, int64_t t, int n)
    {
        // Time and index make the names of one tag distinct, so tests can find duplicates by
        // comparing a set's size with the entry count.
        std::vector<std::string> v;
        for (int j = 0; j < n; ++j)
            v.push_back("/" + tag + "/" + std::to_string(t) + "/" + std::to_string(j));
        return v;
    }

    // Every page of a lookup: the entries as "time name", in the order returned.
    struct Walked {
        std::vector<std::pair<int64_t, std::string>> entries;
        std::vector<uint32_t> pages;
        // The error that ended the walk. Entries and pages gathered before it are kept.
        errinfo *err = nullptr;
    };
    // Calls the lookup until it hands back a null cursor. A page of 0 leaves the page size to the
    // lookup.
    Walked walk(index_handle_t *h, qvrfx6_query q, uint32_t page)
    {
        Walked w;
        qvrfx_last *cursor = nullptr;
        // The bound keeps a cursor that never becomes null from hanging the test.
        for (int guard = 0; guard < 10000; ++guard) {
            // Goes in as the page size and comes back as the number of records, so it is set anew
            // for each call.
            uint32_t count = page;
            idxrec6 **recs = nullptr;
            w.err = index_lookup_6_zv(h, &cursor, &q, &count, &recs);
            if (w.err)
                break;
            w.pages.push_back(count);
            // Times and names are copied out because the records are freed right after.
            for (uint32_t i = 0; i < count; ++i)
                w.entries.emplace_back(recs[i]->sr_savetime, recs[i]->sr_filename);
            index_free_records(count, recs);
            if (!cursor)
                break;
        }
        // The cursor can still be set after an error or when the bound was reached; after a full
        // walk it is null and this does nothing.
        std::free(cursor);
        return w;
    }

    static qvrfx6_query query(int32_t match = 0, int64_t time = 0, const char *path = nullptr)
    {
        qvrfx6_query q{};
        q.path = const_cast<char *>(path);
        q.name_space = 7;
        q.qtime.match = match;
        // A range starts at time and its end of -1 leaves it open; a caller wanting a closed range
        // sets range.end afterwards. Other match codes use the single time.
        if (match == QVRFX_TM_RANGE)
            q.qtime.range = {time, -1};
        else
            q.qtime.time = time;
        return q;
    }

    // Appliance opens of record files (those whose path holds part) and
    // reads since the log was last cleared.
    int record_reads(const std::string &part = ".rec")
    {
        int n = 0;
        for (const std::string &l : zv_calls("zvp_open_file"))
            n += l.find(part) != std::string::npos;
        // Reads are counted whatever part says, so a result of 0 also rules out reads of other
        // files.
        return n + static_cast<int>(zv_calls("zvp_read ").size());
    }
    // Opening with trunc empties the log, and the temporary stream closes at once.
    void clear_calls() { std::ofstream(dir_ + "/zv/calls.log", std::ios::trunc); }

    std::vector<index_handle_t *> sessions_;
};
