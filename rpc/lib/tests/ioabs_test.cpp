// Byte endpoints: descriptor endpoints over socketpairs and pipes, recording copies, read-ahead.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <dirent.h>

#include "messages/errtype.h"
#include "messages/msgrec.h"
#include "rpc/lib/ssn/ioabs.h"

namespace {

// Owns both ends of a socketpair and closes whichever are still recorded at the end of the test.
// Once an endpoint or the test has closed a descriptor, its slot must be set to -1; otherwise the
// destructor closes that number again, possibly after it was reused for something else.
struct Pair {
    int fd[2] = {-1, -1};
    // A fatal assertion cannot be used in a constructor, so a failure is only recorded and both
    // slots keep their -1.
    Pair() { EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fd)); }
    ~Pair()
    {
        for (int f : fd)
            if (f >= 0)
                close(f);
    }
};

ioabs_error err_of(ioabstraction *io)
{
    // Starting from -1 in both fields makes an endpoint that fills in nothing show up in the
    // comparisons.
    ioabs_error e{-1, -1};
    io->ops->geterror(io, &e);
    return e;
}

// The event callback is a plain function without a user pointer, so it has to record into a
// global. A test that registers it must clear the list first.
std::vector<int> Events;
void record_event(int, int ev)
{
    Events.push_back(ev);
}

// Returns an empty string for a file that cannot be opened as well as for an empty one. The
// descriptor is tested before each read, so a failed open never enters the loop.
std::string slurp(const std::string &path)
{
    std::string out;
    int fd = open(path.c_str(), O_RDONLY);
    char b[4096];
    for (ssize_t n; fd >= 0 && (n = read(fd, b, sizeof b)) > 0;)
        out.append(b, static_cast<size_t>(n));
    if (fd >= 0)
        close(fd);
    return out;
}

}  // namespace

TEST(IoabsFd, SocketpairRoundTripAndPeerClose)
{
    Pair p;
    ioabstraction *io = nullptr;
    ASSERT_EQ(nullptr, create_fd_ioabstraction(&io, p.fd[0], nullptr));
    ASSERT_NE(nullptr, io);
    // Creation itself switches the descriptor to non-blocking mode. Without that the read of an
    // empty socket below would hang instead of returning -1.
    EXPECT_NE(0, fcntl(p.fd[0], F_GETFL) & O_NONBLOCK);
    int ka = 0;
    socklen_t kl = sizeof ka;
    ASSERT_EQ(0, getsockopt(p.fd[0], SOL_SOCKET, SO_KEEPALIVE, &ka, &kl));
    EXPECT_EQ(1, ka);
    int fd = -1;
    EXPECT_EQ(1, io->ops->control(io, IOABS_CTL_GET_FD, &fd));
    EXPECT_EQ(p.fd[0], fd);

    char buf[16];
    EXPECT_EQ(-1, io->ops->read(io, buf, sizeof buf));  // nothing there yet
    EXPECT_EQ(IOABS_READ_NOT_READY, err_of(io).state);
    EXPECT_EQ(EAGAIN, err_of(io).sys_errno);
    // Turns the endpoint's last state into a message object that the caller must free. The message
    // id follows the state: 1003 for read-not-ready here, 1005 for a timeout and 1007 for
    // unavailable further down.
    errinfo *e = ioabscommon_get_errinfo(io);
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(1003, e->structext.id);  // the first state has its message too
    err_free(e);
    // A zero timeout, passed by pointer, makes wait a poll. It returns 0 when nothing is ready and
    // records a timeout as the state.
    int zero = 0;
    EXPECT_EQ(0, io->ops->wait(io, IOABS_WAIT_READ, &zero));
    EXPECT_EQ(IOABS_TIMEOUT, err_of(io).state);
    EXPECT_EQ(ETIMEDOUT, err_of(io).sys_errno);
    e = ioabscommon_get_errinfo(io);
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(1005, e->structext.id);
    err_free(e);
    EXPECT_EQ(1, io->ops->wait(io, IOABS_WAIT_WRITE, &zero));
    // A successful wait replaces the timeout recorded before it, so the state describes the latest
    // operation.
    EXPECT_EQ(IOABS_OK, err_of(io).state);

    EXPECT_EQ(5, io->ops->write(io, "hello", 5));
    // The buffer is zeroed and longer than the five bytes read, which gives the string comparison
    // its terminator.
    char got[8] = {};
    ASSERT_EQ(5, read(p.fd[1], got, sizeof got));
    EXPECT_STREQ("hello", got);
    ASSERT_EQ(3, write(p.fd[1], "abc", 3));
    int one = 1;
    EXPECT_EQ(1, io->ops->wait(io, IOABS_WAIT_READ, &one));
    EXPECT_EQ(3, io->ops->read(io, buf, sizeof buf));

    close(p.fd[1]);
    p.fd[1] = -1;
    // End of stream returns 0 like a plain read, but the system sets no errno for it. The endpoint
    // supplies ECONNRESET and the unavailable state itself, so callers can tell why there is no
    // data.
    EXPECT_EQ(0, io->ops->read(io, buf, sizeof buf));
    EXPECT_EQ(IOABS_UNAVAILABLE, err_of(io).state);
    EXPECT_EQ(ECONNRESET, err_of(io).sys_errno);
    e = ioabscommon_get_errinfo(io);
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(1007, e->structext.id);
    // System type; creation completes the severity digit from the type table.
    EXPECT_EQ(1, e->code / 10000);
    // The last three decimal digits carry the system error. On Linux ECONNRESET is 104, so the
    // code has the form 1s104, with the severity s in the thousands.
    EXPECT_EQ(ECONNRESET, e->code % 1000);
    EXPECT_NE(nullptr,
              std::strstr(e->text, "The resource is no longer available for use. reason: \""));
    EXPECT_NE(nullptr, std::strstr(e->text, std::strerror(ECONNRESET)));
    err_free(e);

    io->ops->destroy(io);  // closes the descriptor
    // fcntl fails on a closed descriptor, which proves that destroy closed it. The check has to
    // come before anything else opens a descriptor, since the number could be handed out again.
    EXPECT_EQ(-1, fcntl(p.fd[0], F_GETFD));
    p.fd[0] = -1;
}

TEST(IoabsFd, InvalidRequestsAndClosedEndpoint)
{
    Pair p;
    ioabstraction *io = nullptr;
    // A negative descriptor is refused with an error the caller frees, and the output pointer
    // stays null.
    errinfo *e = create_fd_ioabstraction(&io, -1, nullptr);
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(nullptr, io);
    err_free(e);

    ASSERT_EQ(nullptr, create_fd_ioabstraction(&io, p.fd[0], nullptr));
    int zero = 0;
    // 2 is no known wait direction. The result is 0, the same as for a timeout, so only the
    // recorded state tells the two apart.
    EXPECT_EQ(0, io->ops->wait(io, 2, &zero));
    EXPECT_EQ(IOABS_INVALID_OP, err_of(io).state);
    EXPECT_EQ(EINVAL, err_of(io).sys_errno);
    int arg = 0;
    EXPECT_EQ(0, io->ops->control(io, 9, &arg));
    EXPECT_EQ(IOABS_INVALID_OP, err_of(io).state);
    e = ioabscommon_get_errinfo(io);
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(1008, e->structext.id);
    err_free(e);

    // Closing releases the descriptor but keeps the endpoint object, which can still be queried
    // and must still be destroyed. It also clears the invalid-operation state recorded just
    // before, so no message is left.
    EXPECT_EQ(1, io->ops->close(io, 1));
    p.fd[0] = -1;
    EXPECT_EQ(nullptr, ioabscommon_get_errinfo(io));
    char b[4];
    // After the close, read and write return -1 with EBADF, whereas wait and a second close return
    // 0. All of them leave the state as unavailable.
    EXPECT_EQ(-1, io->ops->read(io, b, 4));
    EXPECT_EQ((ioabs_error{EBADF, IOABS_UNAVAILABLE}.state), err_of(io).state);
    EXPECT_EQ(EBADF, err_of(io).sys_errno);
    EXPECT_EQ(-1, io->ops->write(io, "x", 1));
    EXPECT_EQ(EBADF, err_of(io).sys_errno);
    EXPECT_EQ(0, io->ops->wait(io, IOABS_WAIT_READ, &zero));
    EXPECT_EQ(IOABS_UNAVAILABLE, err_of(io).state);
    EXPECT_EQ(0, io->ops->close(io, 0));
    EXPECT_EQ(IOABS_UNAVAILABLE, err_of(io).state);
    // Control requests about the endpoint itself still work after the close, and the queue counts
    // as empty.
    EXPECT_EQ(1, io->ops->control(io, IOABS_CTL_GET_QUEUED, &arg));
    EXPECT_EQ(0, arg);
    io->ops->destroy(io);
}

TEST(IoabsFd, QueuedWritesToFullSocket)
{
    Pair p;
    // A small send buffer makes the socket fill up after a few chunks, so the queue comes into use
    // quickly.
    int small = 4096;
    setsockopt(p.fd[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    // The list is shared by the whole process, so events from an earlier run must not be counted
    // here.
    Events.clear();
    ioabstraction *io = nullptr;
    ASSERT_EQ(nullptr, create_fd_ioabstraction(&io, p.fd[0], record_event));
    int on = 1;
    ASSERT_EQ(1, io->ops->control(io, IOABS_CTL_SET_QUEUED_WRITE, &on));

    std::string chunk(20000, 'q');
    size_t accepted = 0;
    // Fill until the socket refuses; queued-write mode takes everything.
    for (int i = 0; i < 200; ++i) {
        ssize_t n = io->ops->write(io, chunk.data(), chunk.size());
        ASSERT_GT(n, 0);
        // Adds what the call reported rather than the chunk size, because this total is later
        // compared with the bytes the peer receives.
        accepted += static_cast<size_t>(n);
        int q = 0;
        io->ops->control(io, IOABS_CTL_GET_QUEUED, &q);
        if (q > 0)
            break;
    }
    int queued = 0;
    io->ops->control(io, IOABS_CTL_GET_QUEUED, &queued);
    ASSERT_GT(queued, 0);
    // The pending event marks the change from an empty to a non-empty queue. The second check
    // below shows that adding to a queue that already holds bytes raises no further event.
    ASSERT_EQ(std::vector<int>{IOABS_OUTPUT_PENDING}, Events);
    // A further write while bytes are queued is accepted whole.
    EXPECT_EQ(static_cast<ssize_t>(chunk.size()), io->ops->write(io, chunk.data(), chunk.size()));
    accepted += chunk.size();
    EXPECT_EQ(std::vector<int>{IOABS_OUTPUT_PENDING}, Events);

    // The peer reads everything while we drain; the bytes arrive in order, whole.
    size_t received = 0;
    char b[65536];
    // One thread plays both sides: each round drains the queue into the socket and then takes up
    // to 65,536 bytes out at the other end, which makes room for the next drain. The round limit
    // turns lost bytes into a failed test instead of an endless loop.
    for (int i = 0; i < 10000 && received < accepted; ++i) {
        int left = 0;
        io->ops->control(io, IOABS_CTL_DRAIN, &left);
        // The receive must not block, because the peer's side can be empty in a round and nobody
        // else would fill it.
        ssize_t n = recv(p.fd[1], b, sizeof b, MSG_DONTWAIT);
        if (n > 0) {
            for (ssize_t k = 0; k < n; ++k)
                ASSERT_EQ('q', b[k]);
            received += static_cast<size_t>(n);
        }
    }
    EXPECT_EQ(accepted, received);
    io->ops->control(io, IOABS_CTL_GET_QUEUED, &queued);
    EXPECT_EQ(0, queued);
    // Emptying the queue adds exactly one drained event, however many drain calls it took.
    EXPECT_EQ((std::vector<int>{IOABS_OUTPUT_PENDING, IOABS_OUTPUT_DRAINED}), Events);

    // Without queued-write mode a full socket reports write-not-ready.
    int off = 0;
    // Nobody reads the peer's end from here on, so repeated writes fill the socket until one
    // returns -1, which ends the loop.
    io->ops->control(io, IOABS_CTL_SET_QUEUED_WRITE, &off);
    ssize_t n = 0;
    for (int i = 0; i < 200 && n >= 0; ++i)
        n = io->ops->write(io, chunk.data(), chunk.size());
    EXPECT_EQ(-1, n);
    EXPECT_EQ(IOABS_WRITE_NOT_READY, err_of(io).state);
    io->ops->destroy(io);
    p.fd[0] = -1;
}

TEST(IoabsFd, WriteToVanishedPeerFailsWithoutSignal)
{
    Pair p;
    ioabstraction *io = nullptr;
    ASSERT_EQ(nullptr, create_fd_ioabstraction(&io, p.fd[0], nullptr));
    close(p.fd[1]);
    p.fd[1] = -1;
    // A plain write to a closed peer raises SIGPIPE, whose default action ends the process, so the
    // endpoint has to suppress the signal. The state is the unexpected one here, not the
    // unavailable one that a read at end of stream gives.
    EXPECT_EQ(-1, io->ops->write(io, "x", 1));  // EPIPE, and the process lives
    EXPECT_EQ(IOABS_UNEXPECTED, err_of(io).state);
    EXPECT_EQ(EPIPE, err_of(io).sys_errno);
    io->ops->destroy(io);
    p.fd[0] = -1;
}

TEST(IoabsFd, PipePairCarriesBytes)
{
    // Pipes are not sockets: setting keep-alive on them fails with ENOTSOCK, and so do send and
    // recv. Creation, reading and writing must therefore all cope with descriptors that support
    // only the plain file calls.
    int rw[2];
    ASSERT_EQ(0, pipe(rw));
    ioabstraction *rd = nullptr, *wr = nullptr;
    ASSERT_EQ(nullptr, create_fd_ioabstraction(&rd, rw[0], nullptr));
    ASSERT_EQ(nullptr, create_fd_ioabstraction(&wr, rw[1], nullptr));
    EXPECT_EQ(7, wr->ops->write(wr, "payload", 7));
    char b[16] = {};
    int two = 2;
    EXPECT_EQ(1, rd->ops->wait(rd, IOABS_WAIT_READ, &two));
    EXPECT_EQ(7, rd->ops->read(rd, b, sizeof b));
    EXPECT_STREQ("payload", b);
    // Keep the descriptor open past destroy when asked.
    int keep = 0;
    // Passing 0 switches off the default, under which destroy also closes the descriptor.
    ASSERT_EQ(1, wr->ops->control(wr, IOABS_CTL_SET_CLOSE_ON_DESTROY, &keep));
    wr->ops->destroy(wr);
    EXPECT_NE(-1, fcntl(rw[1], F_GETFD));
    // This was the only write end, so closing it gives the reader end of file: a result of 0 and
    // the unavailable state.
    close(rw[1]);
    EXPECT_EQ(0, rd->ops->read(rd, b, sizeof b));
    EXPECT_EQ(IOABS_UNAVAILABLE, err_of(rd).state);
    rd->ops->destroy(rd);
}

TEST(IoabsCopy, RecordsEveryByteReadAndWritten)
{
    // mkdtemp replaces the X characters in place, so the name must be a writable array and not a
    // pointer to a literal.
    char dir[] = "/tmp/ioabs_copyXXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    std::string prefix = std::string(dir) + "/ssn.";
    Pair p;
    ioabstraction *inner = nullptr, *io = nullptr;
    ASSERT_EQ(nullptr, create_fd_ioabstraction(&inner, p.fd[0], nullptr));
    // On success the copy endpoint takes over the inner one, which is why only the outer one is
    // destroyed below and that also closes the socket.
    ASSERT_EQ(nullptr, create_copy_ioabstraction(&io, inner, prefix.c_str()));
    ASSERT_NE(nullptr, io);

    EXPECT_EQ(4, io->ops->write(io, "out1", 4));
    EXPECT_EQ(4, io->ops->write(io, "out2", 4));
    ASSERT_EQ(5, write(p.fd[1], "in-12", 5));
    int one = 1;
    EXPECT_EQ(1, io->ops->wait(io, IOABS_WAIT_READ, &one));
    char b[16];
    EXPECT_EQ(5, io->ops->read(io, b, sizeof b));
    // A read that fails adds nothing to the recording; the file checked below holds only the five
    // bytes delivered before.
    EXPECT_EQ(-1, io->ops->read(io, b, sizeof b));
    EXPECT_EQ(IOABS_READ_NOT_READY, err_of(io).state);  // copied from the inner endpoint
    EXPECT_EQ(0, io->ops->control(io, 9, nullptr));
    EXPECT_EQ(IOABS_INVALID_OP, err_of(io).state);
    io->ops->destroy(io);
    p.fd[0] = -1;

    std::string readf, wrotef;
    DIR *d = opendir(dir);
    ASSERT_NE(nullptr, d);
    int count = 0;
    // The copy adds its own ending after "read." and "wrote.", so the full names are not known in
    // advance and the directory is searched by prefix. The count makes sure there is one file per
    // direction and nothing else.
    while (dirent *ent = readdir(d)) {
        std::string n = ent->d_name;
        if (n == "." || n == "..")
            continue;
        ++count;
        if (n.rfind("ssn.read.", 0) == 0)
            readf = std::string(dir) + "/" + n;
        else if (n.rfind("ssn.wrote.", 0) == 0)
            wrotef = std::string(dir) + "/" + n;
    }
    closedir(d);
    EXPECT_EQ(2, count);
    ASSERT_FALSE(readf.empty());
    ASSERT_FALSE(wrotef.empty());
    EXPECT_EQ("in-12", slurp(readf));
    EXPECT_EQ("out1out2", slurp(wrotef));
    // rmdir removes only an empty directory, so both files have to go first.
    unlink(readf.c_str());
    unlink(wrotef.c_str());
    rmdir(dir);

    // A prefix in a missing directory fails cleanly and leaves the inner endpoint to its owner.
    Pair q;
    ASSERT_EQ(nullptr, create_fd_ioabstraction(&inner, q.fd[0], nullptr));
    // The output variable still holds the pointer of the endpoint destroyed above. The null check
    // proves that a failed creation overwrites it, and the caller goes on to destroy the inner
    // endpoint itself.
    errinfo *e = create_copy_ioabstraction(&io, inner, "/nonexistent-ioabs-dir/x.");
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(nullptr, io);
    err_free(e);
    inner->ops->destroy(inner);
    q.fd[0] = -1;
}

TEST(IoabsCopy, UnwrapHandsBackTheInnerEndpointUntouched)
{
    char dir[] = "/tmp/ioabs_unwrapXXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    std::string prefix = std::string(dir) + "/u.";
    Pair p;
    ioabstraction *inner = nullptr, *io = nullptr;
    ASSERT_EQ(nullptr, create_fd_ioabstraction(&inner, p.fd[0], nullptr));
    ASSERT_EQ(nullptr, create_copy_ioabstraction(&io, inner, prefix.c_str()));
    EXPECT_EQ(2, io->ops->write(io, "ab", 2));
    // After unwrapping, the outer pointer is not used again, and the caller is once more
    // responsible for destroying the inner endpoint.
    EXPECT_EQ(inner, ioabs_copy_unwrap(io));
    // The inner endpoint still works and nothing more reaches the copy.
    EXPECT_EQ(2, inner->ops->write(inner, "cd", 2));
    char b[4];
    // The four bytes come from two separate writes, so the receive waits for all of them instead
    // of accepting a shorter result.
    ASSERT_EQ(4, recv(p.fd[1], b, 4, MSG_WAITALL));
    EXPECT_EQ("abcd", std::string(b, 4));
    // Anything but a copy endpoint is returned as it is.
    EXPECT_EQ(inner, ioabs_copy_unwrap(inner));
    // Null comes back as null, so a caller can unwrap without testing the pointer first.
    EXPECT_EQ(nullptr, ioabs_copy_unwrap(nullptr));
    inner->ops->destroy(inner);
    p.fd[0] = -1;
    DIR *d = opendir(dir);
    ASSERT_NE(nullptr, d);
    std::string wrote;
    while (dirent *ent = readdir(d)) {
        std::string n = ent->d_name;
        if (n.rfind("u.wrote.", 0) == 0)
            wrote = slurp(std::string(dir) + "/" + n);
        if (n != "." && n != "..")
            unlink((std::string(dir) + "/" + n).c_str());
    }
    closedir(d);
    rmdir(dir);
    EXPECT_EQ("ab", wrote);  // only what passed through the copy
}

namespace {

// Uses malloc because a block changes owner when it is accepted and is then freed by the endpoint;
// a refused block is freed by the test. No terminator is copied, so the length must always be
// passed along.
char *block_of(const std::string &s)
{
    char *b = static_cast<char *>(std::malloc(s.size()));
    std::memcpy(b, s.data(), s.size());
    return b;
}

}  // namespace

// Bytes an earlier reader of the descriptor took come first, and a read wait
// sees them although the socket itself has nothing.
TEST(IoabsReadahead, ServedBeforeTheDescriptorAndSeenByWait)
{
    Pair p;
    ioabstraction *io = nullptr;
    ASSERT_EQ(nullptr, create_fd_ioabstraction(&io, p.fd[0], nullptr));
    int held = -1;
    EXPECT_EQ(1, io->ops->control(io, IOABS_CTL_GET_READAHEAD, &held));
    EXPECT_EQ(0, held);
    ASSERT_EQ(1, ioabs_give_readahead(io, block_of("ahead-12"), 8));
    // A second block while the first is unread is refused and stays the caller's.
    char *second = block_of("x");
    // Clearing errno first ensures that the EBUSY seen afterwards was set by this call.
    errno = 0;
    EXPECT_EQ(0, ioabs_give_readahead(io, second, 1));
    EXPECT_EQ(EBUSY, errno);
    std::free(second);

    int zero = 0;
    EXPECT_EQ(1, io->ops->wait(io, IOABS_WAIT_READ, &zero));  // the socket is empty
    EXPECT_EQ(IOABS_OK, err_of(io).state);
    // Now both sources have data, so the reads below show that the held bytes go first.
    ASSERT_EQ(3, write(p.fd[1], "SOC", 3));
    char b[16];
    // Taking five of the eight held bytes leaves three, which shows that a block may be used up
    // over several reads.
    ASSERT_EQ(5, io->ops->read(io, b, 5));
    EXPECT_EQ("ahead", std::string(b, 5));
    EXPECT_EQ(1, io->ops->control(io, IOABS_CTL_GET_READAHEAD, &held));
    EXPECT_EQ(3, held);
    // Never mixed with socket bytes in one read: the next read ends with them.
    ASSERT_EQ(3, io->ops->read(io, b, sizeof b));
    // There was room for 16 bytes and "SOC" was already waiting, yet only the remaining three held
    // bytes came back. Callers must accept a short read here although more data is available.
    EXPECT_EQ("-12", std::string(b, 3));
    EXPECT_EQ(1, io->ops->control(io, IOABS_CTL_GET_READAHEAD, &held));
    EXPECT_EQ(0, held);
    ASSERT_EQ(3, io->ops->read(io, b, sizeof b));
    EXPECT_EQ("SOC", std::string(b, 3));
    // With the block used up, wait depends on the descriptor again, and that is empty by now.
    EXPECT_EQ(0, io->ops->wait(io, IOABS_WAIT_READ, &zero));
    EXPECT_EQ(IOABS_TIMEOUT, err_of(io).state);
    // An empty block is accepted and changes nothing; the endpoint frees
    // what it still holds at destroy.
    EXPECT_EQ(1, ioabs_give_readahead(io, nullptr, 0));
    // A new block is accepted because the first one was read completely; only unread bytes cause a
    // refusal.
    ASSERT_EQ(1, ioabs_give_readahead(io, block_of("unread"), 6));
    io->ops->destroy(io);
    p.fd[0] = -1;
}

TEST(IoabsReadahead, CopyEndpointPassesItToTheInnerOneAndRecordsIt)
{
    char dir[] = "/tmp/ioabs_raXXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    std::string prefix = std::string(dir) + "/ra.";
    Pair p;
    ioabstraction *inner = nullptr, *io = nullptr;
    ASSERT_EQ(nullptr, create_fd_ioabstraction(&inner, p.fd[0], nullptr));
    ASSERT_EQ(nullptr, create_copy_ioabstraction(&io, inner, prefix.c_str()));
    // The block is handed in through the outer endpoint and held by the inner one, so the query
    // for held bytes and the reads have to pass through the copy as well.
    ASSERT_EQ(1, ioabs_give_readahead(io, block_of("first"), 5));
    int held = 0;
    EXPECT_EQ(1, io->ops->control(io, IOABS_CTL_GET_READAHEAD, &held));
    EXPECT_EQ(5, held);
    ASSERT_EQ(4, write(p.fd[1], "next", 4));
    char b[16];
    ASSERT_EQ(5, io->ops->read(io, b, sizeof b));
    int one = 1;
    EXPECT_EQ(1, io->ops->wait(io, IOABS_WAIT_READ, &one));
    ASSERT_EQ(4, io->ops->read(io, b, sizeof b));
    io->ops->destroy(io);
    p.fd[0] = -1;
    std::string readf;
    DIR *d = opendir(dir);
    ASSERT_NE(nullptr, d);
    while (dirent *ent = readdir(d)) {
        std::string n = ent->d_name;
        if (n.rfind("ra.read.", 0) == 0)
            readf = slurp(std::string(dir) + "/" + n);
        if (n != "." && n != "..")
            unlink((std::string(dir) + "/" + n).c_str());
    }
    closedir(d);
    rmdir(dir);
    EXPECT_EQ("firstnext", readf);  // the copy holds the connection's bytes in order

    // Endpoints of other kinds take nothing.
    ioabs_ops none{};
    // All operations of this endpoint are null, so it must be refused without calling any of them.
    // A refusal, here or for a null endpoint, leaves the block with the caller, who frees it at
    // the end.
    ioabstraction other{&none};
    char *blk = block_of("z");
    errno = 0;
    EXPECT_EQ(0, ioabs_give_readahead(&other, blk, 1));
    EXPECT_EQ(EINVAL, errno);
    EXPECT_EQ(0, ioabs_give_readahead(nullptr, blk, 1));
    std::free(blk);
}
