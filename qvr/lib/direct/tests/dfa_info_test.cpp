// The information interface over real Client Direct records: a proxy save on
// a disk device and a save on the appliance stand-in, a recover stream's
// record, the descriptor check before a close, and the early release.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <string>

#include "messages/msgrec.h"
#include "qvr/lib/direct/dfa_info.h"
#include "qvr/lib/direct/dfr_stream.h"
#include "qvr/lib/direct/dfrecover.h"
#include "qvr/lib/direct/dfsave.h"
#include "qvr/lib/fsys/fsys.h"
#include "qvr/lib/fsys/fsys_info.h"
#include "testutil/direct_standins.h"
#include "qvr/lib/sessions/mmd/session_state.h"
#include "testutil/testfiles.h"

namespace {

bool fd_open(int fd)
{
    return fcntl(fd, F_GETFD) != -1;
}

class DfaInfo : public DirectStandins {
protected:
    void SetUp() override
    {
        DirectStandins::SetUp();
        t_ = get_qvr_t_varp();
        qjui_t id{};
        for (size_t i = 0; i < sizeof id; ++i)
            reinterpret_cast<unsigned char *>(&id)[i] = static_cast<unsigned char>(i + 1);
        ssid_ = id;
    }
    void TearDown() override
    {
        if (auto *d = dfa_get_dfile(t_))
            free_dfile_info_t(&t_->sc, d);
        t_->dfa_save = 0;
        t_->dfa_recover = 0;
        t_->sc.sc_xdr.x_public = nullptr;
        DirectStandins::TearDown();
    }
    // A save record on a local disk device, owned by the session state.
    dfile_info_t *disk_save(int proxy)
    {
        auto *d = new dfile_info_t{};
        d->ssid = ssid_;
        d->path = strdup((dir_ + "/local/ss1").c_str());
        d->proxy = proxy;
        d->disk = new aftdinfo;
        d->disk->user = strdup("bob");
        d->disk->password = strdup("pw");
        t_->dfa_save = 1;
        t_->sc.sc_xdr.x_public = d;
        return d;
    }
    std::string posted(void (*fn)(qvr_t *), qvr_t *t)
    {
        return testutil::capture_stderr(dir_ + "/err", [&] { fn(t); });
    }

    qvr_t *t_ = nullptr;
    qjui_t ssid_{};
};

// A proxy save on a disk device: kind 2, no device copies, the disk user and
// password, descriptor -1; a filled out-slot is refused and left alone.
TEST_F(DfaInfo, ProxySaveOnADiskDevice)
{
    dfile_info_t *d = disk_save(1);
    dfa_info_t *info = nullptr;
    ASSERT_EQ(dfa_get_save_info(t_, &info), 1);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->direction, DFA_INFO_SAVE);
    EXPECT_EQ(info->kind, DFA_KIND_OTHER);
    EXPECT_EQ(info->zv_info_p, nullptr);
    EXPECT_EQ(info->gs_info, nullptr);
    EXPECT_EQ(info->disk_info, nullptr);
    EXPECT_EQ(info->fd, -1);
    EXPECT_EQ(info->proxy, 1);
    EXPECT_EQ(info->dirsep, '/');
    EXPECT_EQ(std::memcmp(&info->ssid, &ssid_, sizeof ssid_), 0);
    EXPECT_STREQ(info->user, "bob");
    EXPECT_STREQ(info->password, "pw");
    EXPECT_NE(info->password, d->disk->password);
    EXPECT_STREQ(info->path, d->path);
    EXPECT_NE(info->path, d->path);
    EXPECT_EQ(info->storage_session, t_->qvr_mm_handle);

    dfa_info_t *kept = info;
    std::string out = testutil::capture_stderr(dir_ + "/err",
                                               [&] { EXPECT_EQ(dfa_get_save_info(t_, &info), 0); });
    EXPECT_NE(out.find("96049"), std::string::npos) << out;
    EXPECT_EQ(info, kept);
    EXPECT_EQ(dfa_free_save_info(t_, &info), 0);
    EXPECT_EQ(info, nullptr);

    // Out of DFA save mode a record is refused and left to its owner.
    ASSERT_EQ(dfa_get_save_info(t_, &info), 1);
    t_->dfa_save = 0;
    out = testutil::capture_stderr(dir_ + "/err",
                                   [&] { EXPECT_EQ(dfa_free_save_info(t_, &info), 1); });
    EXPECT_NE(out.find("96051"), std::string::npos) << out;
    EXPECT_NE(info, nullptr);
    t_->dfa_save = 1;
    EXPECT_EQ(dfa_free_save_info(t_, &info), 0);

    // Not a proxy: no credentials handed out.
    d->proxy = 0;
    ASSERT_EQ(dfa_get_save_info(t_, &info), 1);
    EXPECT_EQ(info->proxy, 0);
    EXPECT_EQ(info->user, nullptr);
    EXPECT_EQ(info->password, nullptr);
    EXPECT_EQ(dfa_free_save_info(t_, &info), 0);
}

// The program's descriptor must be the record's: 7 against the record's
// open one gives 96054 and closes nothing; the right one closes it; a second
// close finds both -1. The record is released only once closed (97542).
TEST_F(DfaInfo, CloseChecksTheDescriptorAndExitWaitsForTheClose)
{
    dfile_info_t *d = disk_save(1);
    const fsys_t h = dfile_handle(d);
    int32_t fd = -1;
    ASSERT_EQ(fsys_open(&h, d->path, O_WRONLY | O_CREAT, 0600, 0, &fd), nullptr);
    if (fd == 7) {  // keep the program's 7 different from the record's
        int other = dup(fd);
        ASSERT_EQ(fsys_close(&h, fd), nullptr);
        fd = other;
    }
    d->fd = fd;
    dfa_info_t *info = nullptr;
    ASSERT_EQ(dfa_get_save_info(t_, &info), 1);
    EXPECT_EQ(info->fd, fd);

    info->fd = 7;
    errinfo *err = dfa_close_save_file(t_, info);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->structext.id, 96054);
    EXPECT_EQ(err->code % 100000, 55022);
    const std::string want = "handle '" + std::to_string(fd) +
                             "' differ from client file handle '7'";
    EXPECT_NE(std::string(err->text).find(want), std::string::npos) << err->text;
    msg_free(err);
    EXPECT_TRUE(fd_open(fd));
    EXPECT_EQ(d->fd, fd);

    std::string out = posted(dfa_save_exit, t_);
    EXPECT_NE(out.find("97542"), std::string::npos) << out;
    EXPECT_EQ(dfa_get_dfile(t_), d);

    info->fd = fd;
    EXPECT_EQ(dfa_close_save_file(t_, info), nullptr);
    EXPECT_FALSE(fd_open(fd));
    EXPECT_EQ(d->fd, -1);
    EXPECT_EQ(info->fd, -1);
    EXPECT_EQ(dfa_close_save_file(t_, info), nullptr);

    out = posted(dfa_save_exit, t_);
    EXPECT_EQ(out.find("97542"), std::string::npos) << out;
    EXPECT_EQ(t_->sc.sc_xdr.x_public, nullptr);
    EXPECT_EQ(dfa_free_save_info(t_, &info), 0);
}

// The closed save file opened anew is empty and the record's; it is refused
// while the file is open, once the stream has bytes in it, for a proxy, and
// without a record, each time with nothing changed.
TEST_F(DfaInfo, ReopenStartsTheClosedFileOverOnlyWhenNothingIsLost)
{
    dfile_info_t *d = disk_save(0);
    std::ofstream(d->path) << "what a synthesis left";
    ASSERT_EQ(dfa_reopen_save_file(t_), nullptr);
    ASSERT_GE(d->fd, 0);
    EXPECT_TRUE(fd_open(static_cast<int>(d->fd)));
    EXPECT_EQ(testutil::read_file(d->path), "");
    const int64_t fd = d->fd;
    const auto refused = [&](const char *why) {
        errinfo *err = dfa_reopen_save_file(t_);
        EXPECT_NE(err, nullptr) << why;
        msg_free(err);
    };
    refused("open");
    EXPECT_EQ(d->fd, fd);
    const fsys_t h = dfile_handle(d);
    ASSERT_EQ(fsys_close(&h, static_cast<int32_t>(d->fd)), nullptr);
    d->fd = -1;
    d->offset = 5;
    refused("bytes written");
    d->offset = 0;
    d->cache_used = 5;
    refused("bytes cached");
    d->cache_used = 0;
    d->proxy = 1;
    refused("proxy");
    EXPECT_EQ(d->fd, -1);
    d->proxy = 0;
    t_->dfa_save = 0;
    refused("no direct-file save");
    t_->dfa_save = 1;
}

// A save on the appliance stand-in: kind 1 with a copy of the connection
// record; after the close the copy's descriptor follows the record's.
TEST_F(DfaInfo, ApplianceSaveCarriesACopyOfTheConnection)
{
    auto *d = new dfile_info_t{};
    d->ssid = ssid_;
    d->path = strdup("/unit1/ss2");
    d->appliance = 1;
    d->zv = new zvinfo;
    const zvinfo r = record();
    xdup_zvinfo(d->zv, &r);
    t_->dfa_save = 1;
    t_->sc.sc_xdr.x_public = d;
    ASSERT_EQ(zv_connection_init(d->zv, 0x1000000, 255, 1, 0, 0, 1, 0), nullptr);
    const fsys_t h = dfile_handle(d);
    int32_t fd = -1;
    ASSERT_EQ(fsys_open(&h, d->path, O_WRONLY | O_CREAT, 0600, 0, &fd), nullptr);
    d->fd = fd;

    dfa_info_t *info = nullptr;
    ASSERT_EQ(dfa_get_save_info(t_, &info), 1);
    EXPECT_EQ(info->kind, DFA_KIND_APPLIANCE);
    ASSERT_NE(info->zv_info_p, nullptr);
    EXPECT_NE(info->zv_info_p, d->zv);
    EXPECT_STREQ(info->zv_info_p->host, "zv1");
    EXPECT_EQ(info->user, nullptr);  // not a proxy
    EXPECT_EQ(info->dirsep, '/');
    info->zv_info_p->cd = 12345;
    EXPECT_EQ(dfa_close_save_file(t_, info), nullptr);
    EXPECT_EQ(info->fd, -1);
    EXPECT_EQ(info->zv_info_p->cd, d->zv->cd);
    EXPECT_EQ(zv_calls("zvp_close").size(), zv_calls("zvp_open").size());
    EXPECT_EQ(dfa_free_save_info(t_, &info), 0);
    msg_free(zv_connection_fini(d->zv));
}

// A recover stream's record: kind, the descriptor check (100717), the close
// and the release; nothing outside DFA recover mode.
TEST_F(DfaInfo, RecoverStreamRecord)
{
    drfile_info_t *r = dfr_record_new();
    ASSERT_NE(r, nullptr);
    r->ssid = ssid_;
    r->path = strdup((dir_ + "/local/ss3").c_str());
    r->proxy = 1;
    r->disk = new aftdinfo;
    r->disk->user = strdup("carol");
    r->disk->password = strdup("pw2");
    const fsys_t h = dfr_handle(r);
    int32_t fd = -1;
    ASSERT_EQ(fsys_open(&h, r->path, O_RDWR | O_CREAT, 0600, 0, &fd), nullptr);
    r->fd = fd;
    XDR *stream = &r->stream;

    dfa_info_t *info = nullptr;
    EXPECT_EQ(dfa_get_recv_info(t_, stream, &info), 0);  // not in DFA recover mode
    EXPECT_EQ(info, nullptr);
    t_->dfa_recover = 1;
    ASSERT_EQ(dfa_get_recv_info(t_, stream, &info), 1);
    EXPECT_EQ(info->direction, DFA_INFO_RECOVER);
    EXPECT_EQ(info->kind, DFA_KIND_OTHER);
    EXPECT_EQ(info->storage_session, nullptr);
    EXPECT_STREQ(info->user, "carol");
    EXPECT_EQ(info->fd, fd);

    info->fd = fd + 100;
    errinfo *err = dfa_close_recv_file(t_, stream, info);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->structext.id, 100717);
    msg_free(err);
    EXPECT_TRUE(fd_open(fd));
    std::string out = testutil::capture_stderr(dir_ + "/err", [&] { dfa_recv_exit(stream, t_); });
    EXPECT_NE(out.find("97543"), std::string::npos) << out;

    info->fd = fd;
    EXPECT_EQ(dfa_close_recv_file(t_, stream, info), nullptr);
    EXPECT_FALSE(fd_open(fd));
    EXPECT_EQ(info->fd, -1);
    dfa_free_recv_info(&info);
    EXPECT_EQ(info, nullptr);
    dfa_free_recv_info(&info);  // absent: nothing
    out = testutil::capture_stderr(dir_ + "/err", [&] { dfa_recv_exit(stream, t_); });
    EXPECT_EQ(out.find("9754"), std::string::npos) << out;
}

// Wrong parameters: each call's message, nothing done.
TEST_F(DfaInfo, WrongParametersAreRefused)
{
    dfa_info_t *info = nullptr;
    struct Case {
        int num;
        std::function<void()> call;
    } cases[] = {
        {96049, [&] { EXPECT_EQ(dfa_get_save_info(nullptr, &info), 0); }},
        {96050, [&] { EXPECT_EQ(dfa_get_recv_info(t_, nullptr, &info), 0); }},
        {96051, [&] { EXPECT_EQ(dfa_free_save_info(t_, &info), 1); }},
        // In DFA save mode, but no record to free.
        {96051,
         [&] {
             t_->dfa_save = 1;
             EXPECT_EQ(dfa_free_save_info(t_, &info), 1);
             t_->dfa_save = 0;
         }},
        {96057, [&] { dfa_save_exit(t_); }},
        {96058, [&] { dfa_recv_exit(nullptr, t_); }},
    };
    for (const Case &c : cases) {
        const std::string out = testutil::capture_stderr(dir_ + "/err", c.call);
        EXPECT_NE(out.find(std::to_string(c.num)), std::string::npos) << c.num << ": " << out;
    }
    dfa_info_t program{};
    for (errinfo *err : {dfa_close_save_file(t_, &program), dfa_close_save_file(t_, nullptr)}) {
        EXPECT_EQ(err ? err->structext.id : 0, 96053);
        msg_free(err);
    }
    errinfo *err = dfa_close_recv_file(t_, nullptr, &program);
    EXPECT_EQ(err ? err->structext.id : 0, 96055);
    msg_free(err);
    EXPECT_EQ(is_dfa_save_mode(), 0);
    EXPECT_EQ(is_dfa_recv_mode(), 0);
    t_->dfa_save = 1;
    EXPECT_EQ(is_dfa_save_mode(), 1);
    t_->dfa_save = 0;
}

}  // namespace
