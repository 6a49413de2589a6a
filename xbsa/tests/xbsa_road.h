// A session at the stand-in server on loopback (inside a private network
// namespace, where the stand-in owns the port mapper): the credential both
// sides hold, saves, the stored streams, restarts serving a stream, queries
// and restores through the entry points.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "module/app/krix_appid.h"
#include "testutil/child_proc.h"
#include "testutil/qvrsimd_proc.h"
#include "testutil/testfiles.h"
#include "xbsa/qxbsa_check.h"
#include "xbsa/qxbsa_credentials.h"
#include "xbsa/qxbsa_save.h"
#include "xbsa/tests/xbsa_fixture.h"

// Written every 64 KiB into the road data; grep finds it in a plain store.
constexpr const char *kMarker = "KRIX-PLAINTEXT-MARKER-7d1f";

class XbsaRoad : public XbsaSession {
public:
    void SetUp() override
    {
        if (!qvrsimd_test::inside_private_net())
            GTEST_SKIP() << "runs inside its private run only";
        XbsaSession::SetUp();
        ASSERT_TRUE(start_server()) << server_.error();
    }
    void TearDown() override
    {
        XbsaSession::TearDown();
        server_.stop();
    }

    bool start_server()
    {
        // The database rows' credential is the key the stand-in holds for them.
        static const unsigned char key[QXBSA_CREDENTIAL_SIZE] = {9, 1, 4, 7, 2, 2, 8, 3, 6, 5, 0,
                                                                 1, 9, 8, 7, 3, 5, 5, 2, 1, 4, 6,
                                                                 8, 0, 2, 4, 6, 1, 3, 5, 7, 9};
        krix_set_app_key(KRIX_MODULE_APPID, key);
        // Another process holds the library's built-in credential, all zeros.
        std::string held = own_process_
                               ? std::string(reinterpret_cast<const char *>(key), sizeof key)
                               : std::string(QXBSA_CREDENTIAL_SIZE, '\0');
        if (!server_.write_file("appkey.56", held))
            return false;
        // Saves take the traditional stream, whose records the stand-in keeps
        // per save set.
        std::string conf = server_.read_file("mmd.conf");
        if (conf.find("refuse42") == std::string::npos &&
            !server_.write_file("mmd.conf", conf + "refuse42\n"))
            return false;
        if (!server_.start(server_options_, 111))
            return false;
        for (auto [prog, vers] : {std::pair{390103ul, 2ul},
                                  {390104ul, 5ul},
                                  {390105ul, 6ul},
                                  {390113ul, 1ul},
                                  {390113ul, 2ul},
                                  {390109ul, 2ul}})
            if (!server_.route(prog, vers))
                return false;
        return true;
    }
    // A session at the stand-in: the options of a DB2 backup, then extra.
    int open(bool wrappers, std::vector<std::string> extra = {}, const char *owner = "DB2")
    {
        std::vector<std::string> all = {"QVR_SERVER=localhost", "QVR_CLIENT=localhost",
                                        "QVR_DEBUG_FILE=" + messages_path(),
                                        "QVR_PROCESS_ENVIRON=false",
                                        // The stand-in offers no device for a client to write to.
                                        "QVR_DIRECT_ACCESS=No"};
        // A wrapper setting among extra replaces the default one.
        for (const char *k : {"QVR_COMPRESSION", "QVR_AES_ENCRYPTION", "QVR_CHECKSUM"})
            if (!(checksum_default_ && strcmp(k, "QVR_CHECKSUM") == 0) &&
                std::none_of(extra.begin(), extra.end(), [&](const std::string &e) {
                    return e.rfind(std::string(k) + "=", 0) == 0;
                }))
                all.push_back(std::string(k) + (wrappers ? "=TRUE" : "=FALSE"));
        all.insert(all.end(), extra.begin(), extra.end());
        std::vector<char *> env;
        for (std::string &e : all)
            env.push_back(e.data());
        env.push_back(nullptr);
        ObjectOwner o{};
        snprintf(o.bsaObjectOwner, sizeof o.bsaObjectOwner, "%s", owner);
        snprintf(o.appObjectOwner, sizeof o.appObjectOwner, "db2inst1");
        SecurityToken token = "";
        handle_ = 0;
        return BSAInit(&handle_, &token, &o, env.data());
    }
    static ObjectDescriptor road_descriptor()
    {
        ObjectDescriptor d = good_descriptor();
        snprintf(d.objectName.pathName, sizeof d.objectName.pathName, "/NODE0000");
        return d;
    }
    // Saves data in blocks of the sizes given, cycled; small blocks through
    // the entry point, large ones through the wide routine DB2 calls.
    void save(const std::string &data, const std::vector<size_t> &sizes)
    {
        ASSERT_EQ(BSABeginTxn(handle_), 0) << last_error();
        ObjectDescriptor d = road_descriptor();
        ASSERT_EQ(BSACreateObject(handle_, &d, nullptr), 0) << last_error();
        size_t at = 0;
        for (size_t i = 0; at < data.size(); ++i) {
            size_t n = std::min(sizes[i % sizes.size()], data.size() - at);
            char *p = const_cast<char *>(data.data() + at);
            if (n <= 0xFFFF) {
                DataBlock b{static_cast<uint16_t>(n), static_cast<uint16_t>(n), p};
                ASSERT_EQ(BSASendData(handle_, &b), 0) << last_error();
            } else {
                DataBlock32 b{static_cast<uint32_t>(n), static_cast<uint32_t>(n), p};
                ASSERT_EQ(_qxbsa_senddata32(session(), &b), 0) << last_error();
            }
            at += n;
        }
        ASSERT_EQ(BSAEndData(handle_), 0) << last_error();
        ASSERT_EQ(BSAEndTxn(handle_, BSAVote_COMMIT), 0) << last_error() << "\n" << messages();
        ASSERT_EQ(BSATerminate(handle_), 0);
        handle_ = 0;
    }
    // The stand-in's own copy of the save set's stream.
    std::string stored_stream()
    {
        std::string log = server_.read_file("mmd.log");
        size_t at = log.find("\nss ");
        if (log.rfind("ss ", 0) == 0)
            at = 0;
        else if (at != std::string::npos)
            ++at;
        if (at == std::string::npos)
            return "";
        return "mmd.stream." + std::to_string(std::stoul(log.substr(at + 3)));
    }
    // Restarts the stand-in with the stored save set as its recover stream.
    void restart()
    {
        server_.stop();
        std::string stream = stored_stream();
        ASSERT_FALSE(stream.empty());
        ASSERT_TRUE(server_.write_file("masterd.conf", "mmd localhost\n"));
        ASSERT_TRUE(server_.write_file("mmd.conf", "refuse42\nrecover 1 " + stream + "\n"));
        ASSERT_TRUE(start_server()) << server_.error();
    }
    // Query, get, read to the end: the last result and the bytes read.
    int restore(bool wrappers, std::string *out, std::vector<std::string> extra = {})
    {
        if (int r = open(wrappers, extra))
            return 1000 + r;
        QueryDescriptor q;
        _qxbsa_init_querydescriptor(&q);
        ObjectDescriptor want = road_descriptor();
        q.objectOwner = want.objectOwner;
        q.objectName = want.objectName;
        q.copyType = BSACopyType_BACKUP;
        ObjectDescriptor found{};
        int r = BSAQueryObject(handle_, &q, &found);
        if (r != BSA_RC_NO_MORE_DATA && r != BSA_RC_MORE_DATA)
            return 2000 + r;
        if (r == BSA_RC_MORE_DATA) {
            ObjectDescriptor next{};
            if (BSAGetNextQueryObject(handle_, &next) != BSA_RC_NO_MORE_DATA)
                return 2100;
        }
        EXPECT_STREQ(found.objectName.pathName, "/NODE0000");
        if ((r = BSABeginTxn(handle_)))
            return 3000 + r;
        std::vector<char> buf(60000);
        DataBlock b{static_cast<uint16_t>(buf.size()), 0, buf.data()};
        if ((r = BSAGetObject(handle_, &found, &b)) != BSA_RC_MORE_DATA)
            return 4000 + r;
        EXPECT_EQ(b.numBytes, 0);
        do {
            b = {static_cast<uint16_t>(buf.size()), 0, buf.data()};
            r = BSAGetData(handle_, &b);
            if (r == BSA_RC_MORE_DATA || r == BSA_RC_NO_MORE_DATA)
                out->append(buf.data(), b.numBytes);
        } while (r == BSA_RC_MORE_DATA);
        int last = r;
        EXPECT_EQ(BSAEndData(handle_), 0);
        EXPECT_EQ(BSAEndTxn(handle_, BSAVote_COMMIT), 0);
        EXPECT_EQ(BSATerminate(handle_), 0);
        handle_ = 0;
        return last;
    }
    std::string write_temp(const std::string &name, const std::string &bytes)
    {
        std::string p = dir_ + "/" + name;
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }
    size_t marker_lines(const std::string &stream)
    {
        return std::stoul(testproc::command_line("grep -c -a '" + std::string(kMarker) + "' '" +
                                                 server_.path(stream) + "' || true"));
    }

    // The road object as owner saves it.
    static ObjectDescriptor owned_descriptor(const char *owner)
    {
        ObjectDescriptor d = road_descriptor();
        snprintf(d.objectOwner.bsaObjectOwner, sizeof d.objectOwner.bsaObjectOwner, "%s", owner);
        return d;
    }
    // Opens a session of owner, saves the road object of that owner with the
    // one byte, commits and ends the session.
    void save_byte(const char *owner, char byte)
    {
        ASSERT_EQ(open(false, {}, owner), 0) << last_error();
        ASSERT_EQ(BSABeginTxn(handle_), 0);
        ObjectDescriptor d = owned_descriptor(owner);
        DataBlock b{1, 1, &byte};
        ASSERT_EQ(BSACreateObject(handle_, &d, &b), 0) << last_error() << messages();
        ASSERT_EQ(BSAEndData(handle_), 0) << last_error();
        ASSERT_EQ(BSAEndTxn(handle_, BSAVote_COMMIT), 0) << last_error();
        ASSERT_EQ(BSATerminate(handle_), 0);
        handle_ = 0;
    }
    // The server started again on an empty store, so that the next save set
    // is the only one; false when it does not start.
    bool restart_empty()
    {
        server_.stop();
        testutil::remove_tree(server_.statedir());
        mkdir(server_.statedir().c_str(), 0700);
        return start_server();
    }

    // Saves the named objects of /SAMPLE in one transaction; object i takes
    // the object information infos[i] where given.
    void save_all(const std::vector<std::pair<std::string, std::string>> &objects,
                  const std::vector<std::string> &infos = {})
    {
        ASSERT_EQ(BSABeginTxn(handle_), 0);
        for (size_t i = 0; i < objects.size(); ++i) {
            const auto &[path, data] = objects[i];
            ObjectDescriptor d = road_descriptor();
            snprintf(d.objectName.pathName, sizeof d.objectName.pathName, "%s", path.c_str());
            if (i < infos.size())
                snprintf(d.objectInfo, sizeof d.objectInfo, "%s", infos[i].c_str());
            ASSERT_EQ(BSACreateObject(handle_, &d, nullptr), 0) << last_error();
            for (size_t at = 0; at < data.size(); at += 65535) {
                size_t n = std::min<size_t>(65535, data.size() - at);
                DataBlock b{static_cast<uint16_t>(n), static_cast<uint16_t>(n),
                            const_cast<char *>(data.data() + at)};
                ASSERT_EQ(BSASendData(handle_, &b), 0) << last_error();
            }
            ASSERT_EQ(BSAEndData(handle_), 0) << last_error();
        }
        ASSERT_EQ(BSAEndTxn(handle_, BSAVote_COMMIT), 0) << last_error() << "\n" << messages();
    }
    // The stand-in's stream files of the save sets made so far, in order.
    std::vector<std::string> stored_streams()
    {
        std::vector<std::string> out;
        std::istringstream log(server_.read_file("mmd.log"));
        for (std::string line; std::getline(log, line);)
            if (line.rfind("ss ", 0) == 0 && std::stoul(line.substr(3)) > 0)
                out.push_back("mmd.stream." + std::to_string(std::stoul(line.substr(3))));
        return out;
    }
    // Restarts the stand-in with the given stream as its recover stream.
    void serve(const std::string &stream)
    {
        server_.stop();
        ASSERT_TRUE(server_.write_file("masterd.conf", "mmd localhost\n"));
        ASSERT_TRUE(server_.write_file("mmd.conf", "refuse42\nrecover 1 " + stream + "\n"));
        ASSERT_TRUE(start_server()) << server_.error();
    }
    // BSAGetObject of the descriptor and its data to the end, in a
    // transaction of the open session: BSAGetObject's result when it is not
    // BSA_RC_MORE_DATA, else the last BSAGetData result.
    int get_object(const ObjectDescriptor &want, ObjectDescriptor *got, std::string *bytes)
    {
        if (int r = BSABeginTxn(handle_))
            return 3000 + r;
        *got = want;
        std::vector<char> buf(60000);
        DataBlock b{static_cast<uint16_t>(buf.size()), 0, buf.data()};
        int r = BSAGetObject(handle_, got, &b);
        get_object_error_ = last_error();
        if (r == BSA_RC_MORE_DATA) {
            do {
                b = {static_cast<uint16_t>(buf.size()), 0, buf.data()};
                r = BSAGetData(handle_, &b);
                if (r == BSA_RC_MORE_DATA || r == BSA_RC_NO_MORE_DATA)
                    bytes->append(buf.data(), b.numBytes);
            } while (r == BSA_RC_MORE_DATA);
            EXPECT_EQ(BSAEndData(handle_), 0);
        } else {
            // Nothing is there to read after a failed BSAGetObject.
            b = {static_cast<uint16_t>(buf.size()), 0, buf.data()};
            EXPECT_NE(BSAGetData(handle_, &b), BSA_RC_MORE_DATA);
            EXPECT_EQ(b.numBytes, 0);
        }
        EXPECT_EQ(BSAEndTxn(handle_, BSAVote_COMMIT), 0);
        return r;
    }
    // The descriptors a query of the name gives, in the index's order.
    std::vector<ObjectDescriptor> query_all(const char *path)
    {
        QueryDescriptor q;
        _qxbsa_init_querydescriptor(&q);
        ObjectDescriptor want = road_descriptor();
        q.objectOwner = want.objectOwner;
        q.objectName = want.objectName;
        snprintf(q.objectName.pathName, sizeof q.objectName.pathName, "%s", path);
        std::vector<ObjectDescriptor> out;
        ObjectDescriptor d{};
        int r = BSAQueryObject(handle_, &q, &d);
        while (r == BSA_RC_MORE_DATA || r == BSA_RC_NO_MORE_DATA) {
            out.push_back(d);
            if (r == BSA_RC_NO_MORE_DATA)
                break;
            r = BSAGetNextQueryObject(handle_, &d);
        }
        EXPECT_EQ(r, BSA_RC_NO_MORE_DATA) << last_error();
        return out;
    }

    qvrsimd_test::Proc server_;
    std::vector<std::string> server_options_;
    bool own_process_ = true;
    bool checksum_default_ = false;  // leave QVR_CHECKSUM to the library
    std::string get_object_error_;   // BSAGetLastError after get_object's BSAGetObject
};
