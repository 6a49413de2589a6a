// The stand-in media daemon (see mmd.h).
#include "testbed/qvrsimd/mmd.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <charconv>
#include <cstring>
#include <ctime>
#include <deque>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "liblocal/proc/qjshmem.h"
#include "liblocal/data/qjuuid.h"
#include "liblocal/text/qjstring.h"
#include "messages/attrlist.h"
#include "messages/msgrec.h"
#include "messages/vallist.h"
#include "qvr/lib/protocols/mdb_xdr.h"
#include "qvr/lib/protocols/mmd_prot.h"
#include "qvr/lib/rap/resencrypt.h"
#include "rpc/lib/auth/qjmo_wire.h"
#include "rpc/lib/svc/svc.h"
#include "rpc/lib/auth/svcauth.h"
#include "rpc/lib/xdr/xdr_rec.h"
#include "rpc/lib/xdr/xdr_records.h"
#include "qvr/lib/savestream/sfbooks.h"
#include "testbed/qvrsimd/stream_split.h"
#include "testbed/qvrsimd/credsvc.h"
#include "testbed/qvrsimd/mmdbd.h"
#include "testbed/qvrsimd/svc_tcp.h"

namespace {

std::string Statedir;
std::mutex Lock;

struct rules {
    std::set<unsigned long> noproc, drop;
    long busy = 0, starterr = 0, starterr_skip = 0;
    int32_t starterr_code = 0;
    uint32_t nbufs = 4, bufsz = 65536;
    bool refuse42 = false, allowned = false, badwords = false, badchunk = false;
    long withdraw = -1;
    bool keepbuffers = false;  // procedure 43 never frees a buffer
    std::map<uint32_t, std::string> recover;
    std::map<unsigned long, int32_t> status1;  // procedure -> error code
    std::map<unsigned long, long> status2;     // procedure -> try-again answers
    bool pingtimeout = false, pingmismatch = false;
    int64_t ahead = 0;              // seconds a save start's time is granted after the one asked
    long dropafter = -1;            // records of 39 before the drop
    std::vector<uint64_t> corrupt;  // recover stream offsets flipped
    uint32_t emptypart = 0;         // the part (from 1) served without its files; 0: none
    // The whole stand-in stops (SIGSTOP) or dies (SIGKILL) once a recover
    // stream has served this many bytes, or at the record of 39 after this
    // many; -1: never.
    int64_t freezeat = -1, dieat = -1;
    bool afterlookup = false;  // the recover stops wait for a save-time look-up
    long freezeafter = -1, dieafter = -1;
    // The whole stand-in stops at the record of 39 that brings these bytes; "": never.
    std::string freezeondata;
    // The whole stand-in stops or dies at the first call of one of these procedures.
    std::set<unsigned long> freezeon, dieon;
    // Client Direct save: the device of 71, the file of 76/69/50 and its
    // alternatives, and the faults of room, precommit and error reports.
    std::vector<std::string> device;  // TYPE HOST PATH USER PASSWORD BLOCK [IP,..]
    std::string dfapath;
    bool dfapath_set = false, emptypath = false, noroom = false, refuse_save_error = false;
    std::vector<std::string> altpaths;
    std::string freeroom;       // removed at a room request
    long refuse_precommit = 0;  // synchronous precommits refused
    std::string zvtree;         // the zvlink stand-in's tree of directory saves
    // 53's answer per recover session: "dfrlist ID PATH SAVETIME SSN OFF LEN..."
    // (no OFF LEN: the chunks of the session's last 57)
    std::map<uint32_t, std::string> dfrlist;
    // The one client whose credentials the server granted sessions to
    // (empty: any).
    std::string authfor;
};

// Counters of the "N times" rules, kept while the program runs.
long Busy_used = 0, Starterr_used = 0, Starterr_skipped = 0, Batches = 0, Records = 0,
     Precommit_refused = 0;
std::map<unsigned long, long> Status2_used;
uint32_t Next_ssid = 1;
std::map<std::string, uint32_t, std::less<>> Ssid_number;  // the 20 id bytes -> N of "ss N"
// The media database record each open save set gets at its end (41, 81).
std::map<std::string, qvrsimd_mmdbd_saveset, std::less<>> Open_sets;  // by the 20 id bytes
// Proxy saves write on the appliance: the host their start names, the size
// their last accepted synchronous precommit reported, the directory of a
// directory-mode save set by its number N, and that directory by recover id.
std::map<std::string, std::string> Start_host;
std::map<std::string, uint64_t> Proxy_size;
// Save sets whose start (65) asked for a proxy save in directory mode, as
// the server hands the session's attributes on to the storage node.
std::set<std::string> Directory_start;
std::set<std::string> Direct_sets;  // save sets that set up a direct file (their ids)
std::map<uint32_t, std::string> Set_dir;
std::map<uint32_t, std::string> Granted_dir;
// The chunks of the last recover list read (57) per recover session: a
// "dfrlist" rule without chunks answers 53 with them, as a daemon that
// positions the stream where the client asked does.
std::map<uint32_t, std::vector<clist_t>> Read_chunks;
// Recover ids whose ordinary stream has started: a read there streams its ranges.
std::set<uint32_t> Streaming;

std::string read_text(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

rules parse_rules(const std::string &text)
{
    rules r;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream w(line);
        std::string key;
        w >> key;
        unsigned long p = 0;
        if (key == "noproc" && (w >> p))
            r.noproc.insert(p);
        else if (key == "drop" && (w >> p))
            r.drop.insert(p);
        else if (key == "busy")
            w >> r.busy;
        else if (key == "starterr") {
            w >> r.starterr_code >> r.starterr;
            if (!(w >> r.starterr_skip))
                r.starterr_skip = 0;
        } else if (key == "buffers")
            w >> r.nbufs >> r.bufsz;
        else if (key == "refuse42")
            r.refuse42 = true;
        else if (key == "withdraw")
            w >> r.withdraw;
        else if (key == "keepbuffers")
            r.keepbuffers = true;
        else if (key == "authfor")
            w >> r.authfor;
        else if (key == "allowned")
            r.allowned = true;
        else if (key == "badwords")
            r.badwords = true;
        else if (key == "badchunk")
            r.badchunk = true;
        else if (key == "status1" && (w >> p))
            w >> r.status1[p];
        else if (key == "status2" && (w >> p))
            w >> r.status2[p];
        else if (key == "pingtimeout")
            r.pingtimeout = true;
        else if (key == "pingmismatch")
            r.pingmismatch = true;
        else if (key == "ahead")
            w >> r.ahead;
        else if (key == "dropafter")
            w >> r.dropafter;
        else if (key == "freezeat")
            w >> r.freezeat;
        else if (key == "dieat")
            w >> r.dieat;
        else if (key == "afterlookup")
            r.afterlookup = true;
        else if (key == "freezeafter")
            w >> r.freezeafter;
        else if (key == "dieafter")
            w >> r.dieafter;
        else if (key == "freezeondata")
            w >> r.freezeondata;
        else if (key == "freezeon" && (w >> p))
            r.freezeon.insert(p);
        else if (key == "dieon" && (w >> p))
            r.dieon.insert(p);
        else if (key == "corrupt") {
            uint64_t at = 0;
            if (w >> at)
                r.corrupt.push_back(at);
        } else if (key == "emptypart") {
            w >> r.emptypart;
        } else if (key == "device") {
            r.device.clear();
            for (std::string f; w >> f;)
                r.device.push_back(f);
        } else if (key == "zvtree") {
            w >> r.zvtree;
        } else if (key == "dfapath") {
            r.dfapath_set = static_cast<bool>(w >> r.dfapath);
        } else if (key == "altpath") {
            std::string f;
            if (w >> f)
                r.altpaths.push_back(f);
        } else if (key == "emptypath") {
            r.emptypath = true;
        } else if (key == "noroom") {
            r.noroom = true;
        } else if (key == "freeroom") {
            w >> r.freeroom;
        } else if (key == "refuseprecommit") {
            w >> r.refuse_precommit;
        } else if (key == "refusesaveerror") {
            r.refuse_save_error = true;
        } else if (key == "recover") {
            uint32_t id = 0;
            std::string file;
            if (w >> id >> file)
                r.recover[id] = file;
        } else if (key == "dfrlist") {
            uint32_t id = 0;
            std::string rest;
            if ((w >> id) && std::getline(w, rest))
                r.dfrlist[id] = rest;
        }
    }
    return r;
}

// The rules as of the file's last change: parsed again only when it changed
// (another inode, size or modification time), so a rule takes effect at the
// next call without the file being read at every record. Callers share the
// parsed rules; a change makes new ones.
int Statedir_fd = -1;  // looked up once: a record costs no path walk
std::mutex Rules_lock;
std::shared_ptr<const rules> Rules_cached;
std::shared_ptr<const rules> read_rules()
{
    static struct stat seen {};
    struct stat now {};
    const int got = Statedir_fd >= 0 ? fstatat(Statedir_fd, QVRSIMD_MMD_CONF, &now, 0)
                                     : stat((Statedir + "/" + QVRSIMD_MMD_CONF).c_str(), &now);
    if (got != 0)
        now = {};
    std::lock_guard<std::mutex> g(Rules_lock);
    if (!Rules_cached || now.st_ino != seen.st_ino || now.st_dev != seen.st_dev ||
        now.st_size != seen.st_size || now.st_mtim.tv_sec != seen.st_mtim.tv_sec ||
        now.st_mtim.tv_nsec != seen.st_mtim.tv_nsec || now.st_ctim.tv_sec != seen.st_ctim.tv_sec ||
        now.st_ctim.tv_nsec != seen.st_ctim.tv_nsec) {
        Rules_cached = std::make_shared<const rules>(
            parse_rules(read_text(Statedir + "/" + QVRSIMD_MMD_CONF)));
        seen = now;
    }
    return Rules_cached;
}

// The rules read last, without looking at the file (read when none were).
std::shared_ptr<const rules> cached_rules()
{
    {
        std::lock_guard<std::mutex> g(Rules_lock);
        if (Rules_cached)
            return Rules_cached;
    }
    return read_rules();
}

// The log and the stream files stay open for appending, each with the bytes
// not yet written. A stream of one-way records (39, 40, 43) gathers them and
// writes in large pieces; everything is out before any other call is served,
// before a connection is shut, and once the connection has nothing more to
// read, so what a caller can see answered or waits for is in the files.
// Their own lock, taken inside Lock or alone.
// Bytes gathered for a file, in memory aligned for direct I/O; room taken
// for a record is not cleared first (the record is decoded over it).
class byte_buffer {
public:
    static constexpr size_t kAlign = 4096;
    byte_buffer() = default;
    byte_buffer(byte_buffer &&o) noexcept
        : bytes_(std::move(o.bytes_)), size_(std::exchange(o.size_, 0)),
          cap_(std::exchange(o.cap_, 0))
    {}
    byte_buffer &operator=(byte_buffer &&o) noexcept
    {
        bytes_ = std::move(o.bytes_);
        size_ = std::exchange(o.size_, 0);
        cap_ = std::exchange(o.cap_, 0);
        return *this;
    }
    const char *data() const { return bytes_.get(); }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    void clear() { size_ = 0; }
    void truncate(size_t n) { size_ = std::min(size_, n); }
    size_t capacity() const { return cap_; }
    // Room for n bytes in all without moving them again.
    void reserve(size_t n)
    {
        if (n > cap_)
            resize_to(n);
    }
    // n bytes more at the end, their contents undefined.
    char *grow(size_t n)
    {
        if (size_ + n > cap_)
            resize_to(std::max(size_ + n, cap_ * 2));
        char *at = bytes_.get() + size_;
        size_ += n;
        return at;
    }
    void append(const char *p, size_t n)
    {
        if (n)
            std::memcpy(grow(n), p, n);
    }
    // Drops the first n bytes; the rest moves to the front.
    void consume(size_t n)
    {
        n = std::min(n, size_);
        if (n < size_)
            std::memmove(bytes_.get(), bytes_.get() + n, size_ - n);
        size_ -= n;
    }

private:
    struct free_deleter {
        void operator()(char *p) const { std::free(p); }
    };
    void resize_to(size_t cap)
    {
        // A large buffer on huge pages: fewer faults, and fewer pages for a
        // direct write to pin.
        constexpr size_t kHuge = 2 << 20;
        const size_t align = cap >= kHuge ? kHuge : kAlign;
        cap = (cap + align - 1) & ~(align - 1);
        std::unique_ptr<char[], free_deleter> more(
            static_cast<char *>(std::aligned_alloc(align, cap)));
        if (!more)
            throw std::bad_alloc();
        if (align == kHuge)
            madvise(more.get(), cap, MADV_HUGEPAGE);
        if (size_)
            std::memcpy(more.get(), bytes_.get(), size_);
        bytes_ = std::move(more);
        cap_ = cap;
    }
    std::unique_ptr<char[], free_deleter> bytes_;
    size_t size_ = 0, cap_ = 0;
};

// A stream file is written past the page cache (O_DIRECT) in whole aligned
// blocks: storing a save set's bytes then costs no page-cache pages, which
// would cost more CPU than receiving them. Full pieces go to the writer
// thread while the next records are decoded; the first is written in place,
// to find out whether the file system takes direct writes at all. The last
// partial block is written through the page cache when everything must be
// out, and kept in `pending` so that the next direct write starts on a block
// boundary and writes it again with what follows.
// Invariants (under Files_lock): `base` is the file offset of pending[0];
// the first `kept` bytes of `pending` are already in the file (kept > 0 only
// with `direct_fd`, and then kept < kAlign and base % kAlign == 0); the
// `in_flight` pieces at the writer hold the bytes before `base` not yet in
// the file; with none in flight, `written` == base + kept.
struct out_file {
    int fd = -1;
    int direct_fd = -1;  // the same file opened O_DIRECT; -1: everything through fd
    bool direct_proven = false;
    byte_buffer pending;
    std::vector<byte_buffer> spare;  // buffers back from the writer
    uint64_t base = 0;
    size_t kept = 0;
    uint64_t written = 0;  // bytes that reached the file
    unsigned in_flight = 0;
    uint64_t flushed_to = 0;   // the writer's: where the last flush was asked
    bool flush_asked = false;  // under the flusher's lock
    bool failed = false;       // a write failed: later bytes are dropped, not appended past a gap
    size_t unwritten() const { return pending.size() - kept; }
    // A write or flush failed: what waits is dropped with all that follows. Inside
    // Files_lock.
    void fail()
    {
        failed = true;
        pending.clear();
        kept = 0;
    }
};
std::mutex Files_lock;
// The writer finished a piece; never freed, as the writer's own.
std::condition_variable *Files_written = new std::condition_variable;
std::map<std::string, out_file, std::less<>>
    Open_files;                       // by name in the state directory; never erased
thread_local bool Gathering = false;  // serving a one-way record
// 2 MiB: four streams at once hold up to three pieces each, and the stand-in stays under
// 100 MiB.
constexpr size_t kWritePiece = 2 << 20;
constexpr unsigned kMaxInFlight = 2;  // pieces of one file at the writer
// The receive buffer of a save stream's connection (the kernel caps it at rmem_max).
constexpr int kStreamReceiveRoom = 4 << 20;
constexpr size_t kAlign = byte_buffer::kAlign;
// A stream file's buffer holds a piece, the largest record and a partial
// block, so that it never moves what it gathered.
constexpr size_t kPieceRoom = kWritePiece + (1 << 20) + 2 * kAlign;

bool is_stream_file(std::string_view name)
{
    return name.rfind(QVRSIMD_MMD_STREAM, 0) == 0;
}

// "mmd.stream.N", save set N's stream file in the state directory, built in
// place: it is looked up for every record of a save stream.
class set_file {
public:
    explicit set_file(uint32_t n)
    {
        const std::string_view head = QVRSIMD_MMD_STREAM;
        std::memcpy(text_, head.data(), head.size());
        text_[head.size()] = '.';
        len_ = static_cast<size_t>(
            std::to_chars(text_ + head.size() + 1, text_ + sizeof text_, n).ptr - text_);
    }
    operator std::string_view() const { return {text_, len_}; }
    std::string str() const { return {text_, len_}; }

private:
    static_assert(std::char_traits<char>::length(QVRSIMD_MMD_STREAM) + 12 <= 32);
    char text_[32];
    size_t len_;
};

// All n bytes at offset at; false on an error.
bool pwrite_all(int fd, const char *p, size_t n, uint64_t at)
{
    while (n > 0) {
        const ssize_t w = pwrite(fd, p, n, static_cast<off_t>(at));
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        p += w;
        n -= static_cast<size_t>(w);
        at += static_cast<uint64_t>(w);
    }
    return true;
}

// The writer thread's queue: pieces in the order they were handed over, so
// a file's pieces reach it in order. The thread lives as long as the process.
struct piece {
    out_file *file;
    byte_buffer bytes;
    size_t len;
    uint64_t at;
};
// Made with the thread and never freed: a condition variable cannot be
// destroyed at exit while the thread waits on it.
struct writer_state {
    std::mutex lock;
    std::condition_variable wake;
    std::deque<piece> queue;
};
writer_state *Writer;

// Direct writes pass the page cache but stay in the disk's own cache until it is
// told to flush: flushed every kFlushEvery bytes of a file, on a thread of its own,
// the disk drains while the save goes on, not all at the first flush after it (the
// index's, at the save's end). A failed flush fails the file, as a failed write does.
constexpr uint64_t kFlushEvery = 16 << 20;
struct flusher_state {
    std::mutex lock;
    std::condition_variable wake;
    std::deque<out_file *> queue;
};
flusher_state *Flusher;  // made with its thread and never freed, as Writer

void flusher_main()
{
    for (;;) {
        std::unique_lock<std::mutex> l(Flusher->lock);
        Flusher->wake.wait(l, [] { return !Flusher->queue.empty(); });
        out_file *f = Flusher->queue.front();
        Flusher->queue.pop_front();
        f->flush_asked = false;
        l.unlock();
        // A file's direct descriptor stays open once the writer has it.
        if (fdatasync(f->direct_fd) != 0) {
            std::lock_guard<std::mutex> g(Files_lock);
            f->fail();
        }
    }
}

// On the writer thread only.
void ask_flush(out_file &f)
{
    if (!Flusher) {
        Flusher = new flusher_state;
        std::thread(flusher_main).detach();
    }
    {
        std::lock_guard<std::mutex> g(Flusher->lock);
        if (f.flush_asked)
            return;
        f.flush_asked = true;
        Flusher->queue.push_back(&f);
    }
    Flusher->wake.notify_one();
}

void writer_main()
{
    for (;;) {
        std::unique_lock<std::mutex> l(Writer->lock);
        Writer->wake.wait(l, [] { return !Writer->queue.empty(); });
        piece p = std::move(Writer->queue.front());
        Writer->queue.pop_front();
        l.unlock();
        const bool ok = pwrite_all(p.file->direct_fd, p.bytes.data(), p.len, p.at);
        if (ok && p.at + p.len >= p.file->flushed_to + kFlushEvery) {
            p.file->flushed_to = p.at + p.len;
            ask_flush(*p.file);
        }
        {
            std::lock_guard<std::mutex> g(Files_lock);
            out_file &f = *p.file;
            if (!ok)
                f.fail();
            if (ok)
                f.written = p.at + p.len;
            --f.in_flight;
            p.bytes.clear();
            f.spare.push_back(std::move(p.bytes));
        }
        Files_written->notify_all();
    }
}

// Inside Files_lock, held by the caller.
void wait_written(out_file &f, unsigned at_most)
{
    std::unique_lock<std::mutex> l(Files_lock, std::adopt_lock);
    Files_written->wait(l, [&] { return f.in_flight <= at_most; });
    l.release();
}

// Hands the whole blocks of `pending` to the writer; the partial block
// after them stays. Inside Files_lock.
void hand_over(out_file &f)
{
    wait_written(f, kMaxInFlight - 1);
    if (f.failed)
        return;
    const size_t blocks = f.pending.size() & ~(kAlign - 1);
    byte_buffer rest;
    if (!f.spare.empty()) {
        rest = std::move(f.spare.back());
        f.spare.pop_back();
    }
    rest.reserve(kPieceRoom);
    rest.append(f.pending.data() + blocks, f.pending.size() - blocks);
    piece p{&f, std::move(f.pending), blocks, f.base};
    f.pending = std::move(rest);
    f.base += blocks;
    f.kept = 0;
    ++f.in_flight;
    if (!Writer) {
        // Only under Files_lock.
        Writer = new writer_state;
        std::thread(writer_main).detach();
    }
    {
        std::lock_guard<std::mutex> g(Writer->lock);
        Writer->queue.push_back(std::move(p));
    }
    Writer->wake.notify_one();
}

void open_out(std::string_view name, out_file &f)
{
    std::string path = Statedir + "/";
    path += name;
    // Logs stay appended to, whatever their size: a test may empty one while
    // the daemon runs (pwrite on O_APPEND writes at the end).
    const int append = is_stream_file(name) ? 0 : O_APPEND;
    f.fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | append, 0644);
    struct stat st {};
    if (f.fd < 0 || fstat(f.fd, &st) != 0) {
        f.failed = true;
        return;
    }
    f.base = f.written = static_cast<uint64_t>(st.st_size);
    // A file that ends inside a block (an earlier run's) stays on the page cache.
    if (is_stream_file(name) && f.base % kAlign == 0)
        f.direct_fd = open(path.c_str(), O_WRONLY | O_DIRECT | O_CLOEXEC);
}

// Writes what is pending: the whole blocks past the page cache (at the
// writer once the file took one direct write), and unless `blocks_only` the
// partial block after them too, after every piece at the writer is out.
// Inside Files_lock.
void write_out(std::string_view name, out_file &f, bool blocks_only = false)
{
    if (!blocks_only)
        wait_written(f, 0);
    if (f.unwritten() == 0 || f.failed) {
        if (f.failed)
            f.pending.clear();
        return;
    }
    if (f.fd < 0)
        open_out(name, f);
    if (!f.failed && f.direct_fd >= 0) {
        const size_t blocks = f.pending.size() & ~(kAlign - 1);
        if (blocks > 0 && blocks_only && f.direct_proven) {
            hand_over(f);
            return;
        }
        if (blocks > 0 && !pwrite_all(f.direct_fd, f.pending.data(), blocks, f.base)) {
            // Refused (a file system without direct I/O for this file): the
            // page cache takes it from here, from the first byte not yet out.
            close(f.direct_fd);
            f.direct_fd = -1;
        } else if (blocks > 0) {
            f.direct_proven = true;
            f.base += blocks;
            f.kept = 0;
            f.written = f.base;
            f.pending.consume(blocks);
        }
    }
    if (!f.failed && f.direct_fd < 0 && f.kept > 0) {
        f.base += f.kept;
        f.pending.consume(f.kept);
        f.kept = 0;
    }
    if (f.failed || f.unwritten() == 0 || (blocks_only && f.direct_fd >= 0))
        return;
    if (!pwrite_all(f.fd, f.pending.data() + f.kept, f.unwritten(), f.base + f.kept)) {
        f.fail();
        return;
    }
    if (f.direct_fd >= 0) {
        f.kept = f.pending.size();
        f.written = f.base + f.kept;
    } else {
        f.base += f.pending.size();
        f.written = f.base;
        f.pending.clear();
    }
}

// An ended save set's file keeps only its partial last block (what a later
// direct write starts with), not the room of a piece. Inside Files_lock,
// with nothing pending beyond that block and nothing at the writer.
void release_buffers(out_file &f)
{
    f.spare.clear();
    if (f.pending.capacity() > kPieceRoom / 2) {
        byte_buffer tail;
        tail.append(f.pending.data(), f.pending.size());
        f.pending = std::move(tail);
    }
}

void flush_locked()
{
    for (auto &[name, f] : Open_files)
        write_out(name, f);
}

void flush_all()
{
    std::lock_guard<std::mutex> g(Files_lock);
    flush_locked();
}

out_file &file_locked(std::string_view name)
{
    auto at = Open_files.find(name);
    if (at == Open_files.end())
        at = Open_files.try_emplace(std::string(name)).first;
    out_file &f = at->second;
    if (f.pending.capacity() == 0 && is_stream_file(name))
        f.pending.reserve(kPieceRoom);
    return f;
}

// Appends to the file; written at once unless a one-way record is served.
void append_to(out_file &f, const char *p, size_t n)
{
    if (f.failed)
        return;
    f.pending.append(p, n);
    if (!Gathering)
        flush_locked();
}

void append_file(std::string_view name, const char *p, size_t n)
{
    std::lock_guard<std::mutex> g(Files_lock);
    out_file &f = file_locked(name);
    append_to(f, p, n);
    if (f.unwritten() >= kWritePiece)
        write_out(name, f, true);
}

// Inside Files_lock.
void log_locked_files(std::string_view line)
{
    out_file &f = file_locked(QVRSIMD_MMD_LOG);
    if (f.failed)
        return;
    f.pending.append(line.data(), line.size());
    f.pending.append("\n", 1);
    if (!Gathering)
        flush_locked();
    else if (f.unwritten() >= kWritePiece)
        write_out(QVRSIMD_MMD_LOG, f);
}

void log_line(const std::string &line)
{
    std::lock_guard<std::mutex> g(Files_lock);
    log_locked_files(line);
}

void append_stream(const char *p, size_t n)
{
    append_file(QVRSIMD_MMD_STREAM, p, n);
}

// The "freeze…" and "die…" rules, once per run: the log line goes out first
// (the caller holds Files_lock or not, as files_locked says), then the whole
// program stops, as a frozen server does, or ends at once, as a killed one.
std::atomic<bool> Stopped_once{false};
void stop_now(bool die, const std::string &why, bool files_locked)
{
    const std::string line = (die ? "die " : "freeze ") + why;
    if (files_locked) {
        log_locked_files(line);
        flush_locked();
    } else {
        log_line(line);
        flush_all();
    }
    raise(die ? SIGKILL : SIGSTOP);
}
void stop_self(bool die, const std::string &why, bool files_locked)
{
    if (!Stopped_once.exchange(true))
        stop_now(die, why, files_locked);
}

struct segment {
    shmem_seg *seg = nullptr;
    uint32_t *hdr = nullptr;
    char *area = nullptr;
    uint32_t nbufs = 0, bufsz = 0;
};

// The immediate saves' segments, one per save set (by its id's bytes):
// sessions run side by side, each on its own segment.
std::map<std::string, segment> Saves;

std::string ssid_key(const ssid_t &ssid)
{
    return std::string(reinterpret_cast<const char *>(&ssid), sizeof(ssid_t));
}
std::map<uint32_t, segment> Recovers;  // by recover id
std::set<shmem_seg *> Foreign_owned;   // segments whose buffers wait for a ping
// Recover ids the master daemon granted, and the stream files each serves in order.
std::map<uint32_t, std::vector<std::string>> Granted;
// The byte ranges (from-to) each granted stream file serves; none: the whole file.
std::map<uint32_t, std::vector<stream_spans>> Granted_ranges;
// Recover ids granted one part of a save set split over several streams: (part, parts).
std::map<uint32_t, std::pair<uint32_t, uint32_t>> Granted_part;
uint32_t Next_grant = 1000;
std::set<int64_t> Save_times;  // of every save set in DIR/mmd.sets

void remove(segment &s)
{
    if (s.seg) {
        Foreign_owned.erase(s.seg);
        s.seg->ops->remove(&s.seg);
    }
    s = segment{};
}

void remove_all()
{
    flush_all();
    std::lock_guard<std::mutex> g(Lock);
    for (auto &s : Saves)
        remove(s.second);
    Saves.clear();
    for (auto &r : Recovers)
        remove(r.second);
    Recovers.clear();
}

bool make_segment(const rules &r, segment &s, ichunk_setup_results &res)
{
    const uint64_t hdr_end = QVRSIMD_MMD_HDROFF + (42ull + r.nbufs) * 4;
    const uint64_t area = (hdr_end + 4095) & ~4095ull;
    const uint64_t size = area + uint64_t{r.nbufs} * r.bufsz;
    errinfo *e = shmem_create(0, size, QVRSIMD_MMD_LOCKOFF, 1, &s.seg);
    if (e) {
        msg_free(e);
        return false;
    }
    char *base = static_cast<char *>(s.seg->base);
    s.hdr = reinterpret_cast<uint32_t *>(base + QVRSIMD_MMD_HDROFF);
    s.area = base + area;
    s.nbufs = r.nbufs;
    s.bufsz = r.bufsz;
    s.hdr[2] = static_cast<uint32_t>(area);
    s.hdr[3] = r.bufsz;
    s.hdr[4] = r.badwords ? 0x10000000u : r.nbufs;
    s.hdr[5] = QVRSIMD_MMD_FIRST;
    s.hdr[6] = QVRSIMD_MMD_HDRSZ;
    if (r.allowned) {
        for (uint32_t j = 0; j < r.nbufs; ++j)
            s.hdr[42 + j] = 0xD00Du;
        Foreign_owned.insert(s.seg);
    }
    __atomic_store_n(&s.hdr[1], 1u, __ATOMIC_RELEASE);
    res.isr_name = s.seg->name;
    res.isr_size = size;
    res.isr_hdroff = QVRSIMD_MMD_HDROFF;
    res.isr_lockoff = QVRSIMD_MMD_LOCKOFF;
    res.isr_marklen = QVRSIMD_MMD_MARKLEN;
    log_line("setup " + std::to_string(size) + " " + s.seg->name);
    return true;
}

template <typename A>
bool get_args(SVCXPRT *xprt, bool_t (*proc)(XDR *, A *), A *args)
{
    std::memset(static_cast<void *>(args), 0, sizeof *args);
    if (!svc_getargs(xprt, proc, args)) {
        svc_freeargs(xprt, proc, args);
        __qjmo_svcerr_decode(xprt);
        return false;
    }
    return true;
}

template <typename A>
void free_args(SVCXPRT *xprt, bool_t (*proc)(XDR *, A *), A *args)
{
    svc_freeargs(xprt, proc, args);
}

template <typename R>
void reply(SVCXPRT *xprt, bool_t (*proc)(XDR *, R *), R *res)
{
    __qjmo_svc_sendreply(xprt, reinterpret_cast<xdrproc_t>(proc), res);
}

// What the caller's credential grants its save set: the "auth index",
// "auth ssname long" and "auth level" of its identity (as the credential
// service issued it for the media daemon).
struct granted_set {
    std::string client, name, level;
};
granted_set granted(SVCXPRT *xprt)
{
    granted_set g;
    qjmoauth_parms *id = qvrsimd_credsvc_caller(xprt);
    for (const qjmoauth_parms *p = id; p; p = p->clientcred) {
        for (auto [field, name] : {std::pair{&g.client, "auth index"},
                                   {&g.name, "auth ssname long"},
                                   {&g.level, "auth level"}})
            if (const char *v = attrlist_getvalue(p->attrs, name); v && field->empty())
                *field = v;
    }
    free_qjmoauth_parms(id);
    return g;
}

// A level name as a record's level (-2: none).
int32_t level_of(const std::string &name)
{
    if (name.size() == 1 && name[0] >= '0' && name[0] <= '9')
        return name[0] - '0';
    return name == "full" ? 0 : name == "incr" ? 10 : name == "txnlog" ? 12 : -2;
}

// The stream bytes of save set N: DIR/mmd.stream.N, and its record's size.
// Record data go to a known save set's file only (written once), those of
// no known save set to the whole stream's. Inside Lock.
void store_data(const ssid_t &ssid, const char *p, size_t n)
{
    const std::string key(reinterpret_cast<const char *>(&ssid), sizeof(ssid_t));
    auto set = Ssid_number.find(key);
    if (set == Ssid_number.end()) {
        append_stream(p, n);
        return;
    }
    append_file(set_file(set->second), p, n);
}

// The "freezeafter" and "dieafter" rules at the record of 39 just counted.
void stop_after_records(const rules &r, bool files_locked)
{
    for (const auto &[after, die] : {std::pair{r.freezeafter, false}, std::pair{r.dieafter, true}})
        if (after >= 0 && Records > after)
            stop_self(die, "save " + std::to_string(Records), files_locked);
}

// The "freezeondata" rule at the record of 39 just stored in its save set's
// file: the bytes may begin in the set's record before. Once for each TEXT.
// Inside Lock.
std::map<std::string, std::string, std::less<>> Data_tails;  // of each file, by name
std::set<std::string> Data_stopped;                          // the TEXTs that stopped it
void stop_on_data(const rules &r, std::string_view file, const char *p, size_t n, bool files_locked)
{
    const std::string &want = r.freezeondata;
    if (want.empty() || Data_stopped.count(want))
        return;
    std::string &tail = Data_tails[std::string(file)];
    const std::string seen = tail + std::string(p, n);
    if (seen.find(want) != std::string::npos) {
        Data_stopped.insert(want);
        stop_now(false, "data", files_locked);
    }
    tail = seen.substr(seen.size() - std::min(seen.size(), want.size() - 1));
}

// A record of 39 whose call is all in memory, decoded straight into its
// file's pending bytes: the "dropafter" rule is applied there, inside Lock.
struct chunk_in {
    const rules *r;
    bool drop;  // the connection is to be shut, nothing stored
};
bool_t decode_chunk(XDR *xdrs, chunk_in *c)
{
    if (xdrs->x_op != XDR_DECODE)
        return TRUE;
    ssid_t id{};
    uint32_t len = 0;
    if (!xdr_ssid_t(xdrs, &id) || !__qjmo_xdr_u_int(xdrs, &len) ||
        len > svc_tcp_get_limits().max_buffered_record)
        return FALSE;
    std::lock_guard<std::mutex> g(Lock);
    // Nothing here allocates: this runs for every record of a save stream.
    const std::string_view key(reinterpret_cast<const char *>(&id), sizeof(ssid_t));
    auto set = Ssid_number.find(key);
    const set_file named(set == Ssid_number.end() ? 0 : set->second);
    const std::string_view name = set == Ssid_number.end() ? std::string_view(QVRSIMD_MMD_STREAM)
                                                           : std::string_view(named);
    std::lock_guard<std::mutex> f(Files_lock);
    out_file &file = file_locked(name);
    const size_t at = file.pending.size();
    const uint32_t padded = (len + 3) & ~3u;
    if (!XDR_GETBYTES(xdrs, file.pending.grow(padded), padded)) {
        file.pending.truncate(at);
        return FALSE;
    }
    file.pending.truncate(at + len);
    if (c->r->dropafter >= 0 && Records >= c->r->dropafter) {
        file.pending.truncate(at);
        flush_locked();
        c->drop = true;
        // A checkpointed save set the cut breaks off stays, aborted, for its
        // restart (the media database's record of what was written).
        auto open = Open_sets.find(key);
        if (open != Open_sets.end() && open->second.checkpointed) {
            qvrsimd_mmdbd_saveset partial = open->second;
            partial.aborted = true;
            partial.size = file.written;
            Open_sets.erase(open);
            qvrsimd_mmdbd_store_ended(partial);
        }
        // Calls already read behind the cut are still served: the set's end
        // must not store what the cut left as a whole save set.
        file.failed = true;
        return TRUE;
    }
    ++Records;
    stop_after_records(*c->r, true);
    stop_on_data(*c->r, name, file.pending.data() + at, len, true);
    if (file.failed)
        file.pending.truncate(at);
    else if (file.unwritten() >= kWritePiece)
        write_out(name, file, true);
    char line[32] = "chunk ";
    const auto end = std::to_chars(line + 6, line + sizeof line, len).ptr;
    log_locked_files(std::string_view(line, static_cast<size_t>(end - line)));
    return TRUE;
}

// The save end answered success: the save set's record goes to the media
// database, complete, with the bytes its file holds. False (and no record)
// when some of its data could not be written.
bool end_set(const ssid_t &ssid, uint64_t nfiles)
{
    std::unique_lock<std::mutex> g(Lock);
    const std::string key(reinterpret_cast<const char *>(&ssid), sizeof(ssid_t));
    auto open = Open_sets.find(key);
    if (open == Open_sets.end())
        return true;
    qvrsimd_mmdbd_saveset set = open->second;
    {
        std::lock_guard<std::mutex> f(Files_lock);
        flush_locked();
        auto n = Ssid_number.find(key);
        auto file = n == Ssid_number.end() ? Open_files.end()
                                           : Open_files.find(std::string_view(set_file(n->second)));
        if (file != Open_files.end()) {
            if (file->second.failed)
                return false;
            set.size = file->second.written;
            release_buffers(file->second);
        } else if (auto proxy = Proxy_size.find(key); proxy != Proxy_size.end()) {
            set.size = proxy->second;
        }
    }
    Open_sets.erase(open);
    Proxy_size.erase(key);
    Start_host.erase(key);
    set.on_device = Directory_start.erase(key) > 0;
    // A direct file lies on the volume the media daemon names (procedure 5).
    if (Direct_sets.erase(key) > 0 && !set.on_device)
        set.volume = "standin.001";
    g.unlock();
    set.nfiles = nfiles;
    set.complete = true;
    qvrsimd_mmdbd_store_ended(set);
    return true;
}

// The attributes of a final backup status go into the open save set's
// record (replacing those of the same name); a set already ended or never
// started keeps nothing.
void keep_final_attrs(const std::string &key,
                      const std::vector<std::pair<std::string, std::string>> &attrs)
{
    std::lock_guard<std::mutex> g(Lock);
    auto open = Open_sets.find(key);
    if (open == Open_sets.end())
        return;
    auto &kept = open->second.attrs;
    for (const auto &[name, value] : attrs) {
        if (name == "*backup start time")
            continue;  // the start's, kept as the client gave it
        bool replaced = false;
        for (auto &k : kept)
            if (k.first == name) {
                k.second = value;
                replaced = true;
            }
        if (!replaced)
            kept.emplace_back(name, value);
    }
}

// The checkpoint facts of a start's attributes.
void checkpoint_of(const attr *attrs, qvrsimd_mmdbd_saveset &set)
{
    for (const attr *at = attrs; at; at = at->next) {
        const char *v = at->values ? at->values->text : "";
        if (std::strcmp(at->name, "Checkpoint enabled") == 0)
            set.checkpointed = std::strcmp(v, "Enabled") == 0;
        else if (std::strcmp(at->name, "*checkpoint_id") == 0)
            set.checkpoint_id = v;
        else if (std::strcmp(at->name, "*checkpoint_seq") == 0)
            set.checkpoint_seq = v;
    }
}

// The save set a start asks for: "NAME TIME" (an absent name is "-").
std::string asked(const ss_t *ss, int64_t &time_asked, std::string &host)
{
    time_asked = ss ? ss->ss_time : 0;
    host = ss && ss->ss_host ? ss->ss_host : "";
    return std::string(ss && ss->ss_name && *ss->ss_name ? ss->ss_name : "-") + " " +
           std::to_string(ss ? ss->ss_time : 0);
}

// A save's file at its place below a local device folder ("%L" in the
// rule): made empty with its two hash folders, as the storage node has it
// ready before the client opens it for writing. Elsewhere nothing is made.
void make_place(const rules &r, const std::string &file)
{
    const size_t at = r.dfapath.find("%L");
    struct stat st;
    if (!r.dfapath_set || at == std::string::npos || file.size() <= at ||
        stat(r.dfapath.substr(0, at).c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return;
    for (size_t slash = file.find('/', at); slash != std::string::npos;
         slash = file.find('/', slash + 1))
        mkdir(file.substr(0, slash).c_str(), 0755);
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0)
        close(fd);
}

bool attr_yes(const attr *list, const char *name);

void sstart(SVCXPRT *xprt, unsigned long p, const rules &r)
{
    bool ok = false;
    std::string set, host;
    int64_t time_asked = 0;  // a continued save set asks for its save time
    bool directory = false;
    qvrsimd_mmdbd_saveset checkpoint;
    std::vector<std::pair<std::string, std::string>> start_attrs;  // the start's "*" ones
    switch (p) {
    case MM_SSTART64: {
        MM_SSTART64_args a;
        if ((ok = get_args(xprt, xdr_MM_SSTART64_args, &a))) {
            set = asked(a.ss, time_asked, host);
            free_args(xprt, xdr_MM_SSTART64_args, &a);
        }
        break;
    }
    case MM_SSTARTNEW: {
        MM_SSTARTNEW_args a;
        if ((ok = get_args(xprt, xdr_MM_SSTARTNEW_args, &a))) {
            set = asked(a.ss, time_asked, host);
            log_line("jobid " + std::to_string(a.jobid));
            free_args(xprt, xdr_MM_SSTARTNEW_args, &a);
        }
        break;
    }
    default: {
        MM_SSTARTNEW_2_args a;
        if ((ok = get_args(xprt, xdr_MM_SSTARTNEW_2_args, &a))) {
            set = asked(a.ss, time_asked, host);
            checkpoint_of(a.attrs, checkpoint);
            std::string text;
            for (const attr *at = a.attrs; at; at = at->next) {
                text += std::string(text.empty() ? "" : ";") + at->name + "=";
                for (const val *v = at->values; v; v = v->next)
                    text += std::string(v == at->values ? "" : ",") + v->text;
            }
            log_line("jobattrs " + text);
            // A save set's record holds the extended attributes of its start,
            // each of their values (a primary's "*mbs dependents" has many),
            // "*backup start time" as the client gave it: a save time moved on
            // past a taken one does not move the client's start.
            for (const attr *at = a.attrs; at; at = at->next) {
                if (at->name[0] != '*')
                    continue;
                if (!at->values)
                    start_attrs.emplace_back(at->name, "");
                for (const val *v = at->values; v; v = v->next)
                    start_attrs.emplace_back(at->name, v->text);
            }
            directory = attr_yes(a.attrs, "Proxy DFA") && attr_yes(a.attrs, "*SSID directory");
            free_args(xprt, xdr_MM_SSTARTNEW_2_args, &a);
        }
        break;
    }
    }
    if (!ok)
        return;
    // A save stream's connection takes several MiB ahead of its reader: a client
    // that waits for every disk write here takes turns with it instead of working on.
    // A stream the rules cut or stop keeps the system's window, so that its client
    // still meets the cut while it writes, as before.
    if (xprt->xp_sock >= 0 && r.dropafter < 0 && r.freezeafter < 0 && r.dieafter < 0 &&
        r.freezeondata.empty()) {
        const int room = kStreamReceiveRoom;
        setsockopt(xprt->xp_sock, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    }
    log_line("sstart " + std::to_string(p));
    sstart_reply res{};
    std::lock_guard<std::mutex> g(Lock);
    // A refusing rule may first let SKIP starts through.
    const bool skipped = Busy_used >= r.busy && Starterr_used < r.starterr &&
                         Starterr_skipped < r.starterr_skip;
    if (skipped)
        ++Starterr_skipped;
    if (!skipped && (Busy_used < r.busy || Starterr_used < r.starterr)) {
        const bool busy = Busy_used < r.busy;
        (busy ? Busy_used : Starterr_used)++;
        res.status = busy ? MM_RETRY : MM_ERROR;
        res.u.error.code = busy ? 3000 : r.starterr_code;
        res.u.error.text = const_cast<char *>(busy ? "media daemon busy" : "save start refused");
        res.u.error.program = const_cast<char *>("qvrmmd");
        log_line("ss 0 " + set);
        reply(xprt, xdr_sstart_reply, &res);
        return;
    }
    res.status = MM_OK;
    // A save-set id as a server makes one (type 6, its long form in texts);
    // N of "ss N" is its private value.
    qjui_create(&res.u.ok.ssid, 6, Next_ssid);
    Ssid_number[std::string(reinterpret_cast<const char *>(&res.u.ok.ssid), sizeof(ssid_t))] =
        Next_ssid;
    res.u.ok.savetime = (time_asked ? time_asked : static_cast<int64_t>(std::time(nullptr))) +
                        r.ahead;
    // A save time names one save set: a time already taken moves on, as a
    // server's does (the client waits for it).
    while (!Save_times.insert(res.u.ok.savetime).second)
        ++res.u.ok.savetime;
    const std::string started = std::to_string(Next_ssid) + " " +
                                std::to_string(res.u.ok.savetime) + "\n";
    append_file(QVRSIMD_MMD_SETS, started.data(), started.size());
    log_line("ss " + std::to_string(Next_ssid++) + " " + set);
    {
        const granted_set gr = granted(xprt);
        qvrsimd_mmdbd_saveset rec;
        rec.id.assign(reinterpret_cast<const char *>(&res.u.ok.ssid), sizeof(ssid_t));
        rec.client = gr.client;
        rec.name = gr.name;
        rec.time = res.u.ok.savetime;
        rec.level = level_of(gr.level);
        rec.checkpointed = checkpoint.checkpointed;
        rec.checkpoint_id = checkpoint.checkpoint_id;
        rec.checkpoint_seq = checkpoint.checkpoint_seq;
        rec.attrs = start_attrs;
        Open_sets[rec.id] = rec;
        Start_host[rec.id] = host;
        if (directory)
            Directory_start.insert(rec.id);
    }
    reply(xprt, xdr_sstart_reply, &res);
}

void ichunk_setup(SVCXPRT *xprt, const rules &r)
{
    MM_ICHUNK_SETUP64_args a;
    if (!get_args(xprt, xdr_MM_ICHUNK_SETUP64_args, &a))
        return;
    free_args(xprt, xdr_MM_ICHUNK_SETUP64_args, &a);
    ichunk_setup_results res{};
    std::lock_guard<std::mutex> g(Lock);
    segment &Save = Saves[ssid_key(a.ssid)];
    remove(Save);
    Batches = 0;
    if (r.refuse42 || a.version != MM_IMMEDIATE_VERSION || !make_segment(r, Save, res)) {
        res = ichunk_setup_results{};
        res.isr_name = const_cast<char *>("");
    }
    reply(xprt, xdr_ichunk_setup_results, &res);
}

// Copies the data entries out and frees the buffers they name.
void ichunk(SVCXPRT *xprt, const rules &r)
{
    MM_ICHUNK64_args a;
    if (!get_args(xprt, xdr_MM_ICHUNK64_args, &a))
        return;
    std::lock_guard<std::mutex> g(Lock);
    segment &Save = Saves[ssid_key(a.ssid)];
    std::set<uint32_t> bufs;
    for (uint32_t i = 0; i < a.chunks.ichunks_t_len; ++i) {
        const ichunk_t &c = a.chunks.ichunks_t_val[i];
        log_line("ichunk " + std::to_string(c.ic_type) + " " + std::to_string(c.ic_recidx) + " " +
                 std::to_string(c.ic_off) + " " + std::to_string(c.ic_len));
        if (!Save.seg || c.ic_recidx >= Save.nbufs || uint64_t{c.ic_off} + c.ic_len > Save.bufsz)
            continue;
        bufs.insert(c.ic_recidx);
        if (c.ic_type == ICHUNK_DATA) {
            const char *data = Save.area + uint64_t{c.ic_recidx} * Save.bufsz + c.ic_off;
            store_data(a.ssid, data, c.ic_len);
        } else if (c.ic_type == 0)
            log_line("note");
        else
            log_line("mark " + std::to_string(c.ic_type));
    }
    for (uint32_t j : bufs)
        if (!r.keepbuffers)
            __atomic_store_n(&Save.hdr[42 + j], 0u, __ATOMIC_RELEASE);
    if (Save.seg && r.withdraw >= 0 && ++Batches >= r.withdraw)
        __atomic_store_n(&Save.hdr[1], 0u, __ATOMIC_RELEASE);
    free_args(xprt, xdr_MM_ICHUNK64_args, &a);
}

// One stored stream file, mapped, and the spans of it that are served. A
// large one is read past the page cache (O_DIRECT) in whole blocks into
// `block`, which holds the file's bytes from `block_at` on: it was written
// that way, and reading it through the page cache would cost more CPU than
// sending it. The map still serves the save-file scan of a split stream.
struct stream_source {
    static constexpr size_t kDirectReadMin = 8 << 20;
    static constexpr size_t kDirectRead = 2 << 20;  // three per stream: block, ahead, spare
    int fd = -1;
    int direct_fd = -1;
    const char *map = nullptr;
    size_t size = 0;
    bool error = false;
    stream_spans spans;  // the whole file unless limited
    byte_buffer block;
    byte_buffer spare;  // the room of the block before, for the next read ahead
    uint64_t block_at = 0;
    // The blocks after `block`, being read while it is sent.
    std::future<byte_buffer> ahead;
    uint64_t ahead_at = 0;
    // Whole blocks from `from` on (at least kDirectRead bytes, or to the
    // file's end) into b, whose room is used again; fewer when a read fails.
    static byte_buffer read_blocks(byte_buffer b, int fd, uint64_t from, size_t want)
    {
        b.clear();
        b.reserve(want);
        char *to = b.grow(want);
        size_t got = 0;
        while (got < want) {
            const ssize_t r = pread(fd, to + got, want - got, static_cast<off_t>(from + got));
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0)
                break;
            got += static_cast<size_t>(r);
            // A short read ends the file.
            if (got % byte_buffer::kAlign != 0)
                break;
        }
        b.truncate(got);
        return b;
    }
    // The bytes [at, at + n) of the file, n > 0 and within the file: from
    // `block` after reading the blocks around them, else from the map.
    const char *bytes(uint64_t at, size_t n)
    {
        if (direct_fd < 0)
            return map + at;
        if (at < block_at || at + n > block_at + block.size()) {
            const uint64_t from = at & ~(byte_buffer::kAlign - 1);
            const size_t want = std::max<size_t>(kDirectRead,
                                                 (at + n - from + byte_buffer::kAlign - 1) &
                                                     ~(byte_buffer::kAlign - 1));
            // The two blocks go back and forth: a stream allocates none per block,
            // so sessions reading at once leave no freed blocks behind in the
            // allocator's per-thread arenas.
            if (ahead.valid() && ahead_at == from) {
                spare = std::move(block);
                block = ahead.get();
            } else {
                if (ahead.valid())
                    spare = ahead.get();
                block = read_blocks(std::move(block), direct_fd, from, want);
            }
            block_at = from;
            if (at + n > block_at + block.size()) {
                // Refused or short (the caller saw the file long enough): the
                // map serves the rest.
                close(direct_fd);
                direct_fd = -1;
                block.clear();
                return map + at;
            }
            if (block_at + block.size() < size) {
                ahead_at = block_at + block.size();
                ahead = std::async(std::launch::async, read_blocks, std::move(spare), direct_fd,
                                   ahead_at, static_cast<size_t>(kDirectRead));
            }
        }
        return block.data() + (at - block_at);
    }
    // The bytes from `at` on that the block read last holds (none past the map's
    // reads): a piece cut there starts the next one where the read ahead did, so
    // that read is used, never waited for and thrown away.
    size_t held_from(uint64_t at) const
    {
        if (direct_fd < 0 || at < block_at || at >= block_at + block.size())
            return SIZE_MAX;
        return static_cast<size_t>(block_at + block.size() - at);
    }
    // The map's pages before `upto` leave this process's resident set: a stream is served
    // once, so what it has served would only hold memory. Harmless for a pointer still
    // held into them, since the mapping reads the file again where it is touched.
    uint64_t released = 0;
    void release_to(uint64_t upto)
    {
        upto = std::min<uint64_t>(upto, size) & ~uint64_t{byte_buffer::kAlign - 1};
        if (!map || upto <= released)
            return;
        madvise(const_cast<char *>(map) + released, static_cast<size_t>(upto - released),
                MADV_DONTNEED);
        released = upto;
    }
    explicit stream_source(const std::string &path) : fd(open(path.c_str(), O_RDONLY | O_CLOEXEC))
    {
        struct stat st {};
        if (fd < 0)
            return;
        if (fstat(fd, &st) != 0) {
            error = true;
            return;
        }
        if (st.st_size <= 0)
            return;
        void *m = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
        if (m == MAP_FAILED) {
            error = true;
            return;
        }
        madvise(m, static_cast<size_t>(st.st_size), MADV_SEQUENTIAL);
        map = static_cast<const char *>(m);
        size = static_cast<size_t>(st.st_size);
        spans = {{0, size}};
        if (size >= kDirectReadMin)
            direct_fd = open(path.c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC);
    }
    ~stream_source()
    {
        if (ahead.valid())
            ahead.wait();
        if (direct_fd >= 0)
            close(direct_fd);
        if (map)
            munmap(const_cast<char *>(map), size);
        if (fd >= 0)
            close(fd);
    }
    stream_source(const stream_source &) = delete;
    stream_source &operator=(const stream_source &) = delete;
};

// The stored streams of a recover served one after another as one stream, piece by
// piece straight from their mapped files (no copy on the way to the socket), with the
// "corrupt" offsets (of each file) inverted in a copy of their piece. Each file ends
// where it ended when it opened. Invariant: `source` <= sources.size(), `span` indexes
// the current source's spans, `at` is an offset in the current source's file.
struct stored_stream {
    std::vector<std::unique_ptr<stream_source>> sources;
    size_t source = 0;
    size_t span = 0;
    uint64_t at = 0;
    bool error = false;
    std::vector<uint64_t> corrupt;
    std::vector<char> piece;     // a piece with an inverted byte
    const char *data = nullptr;  // the bytes of the last piece
    uint64_t served = 0;
    int64_t freeze_at = -1, die_at = -1;  // the rules' stops, in bytes served
    bool end_word = false;                // an end header of its own follows the spans (select)
    bool end_sent = false;
    // With "afterlookup": the look-ups answered when the stream began.
    bool after_lookup = false;
    uint64_t lookups_at_start = 0;
    stored_stream(const std::vector<std::string> &paths, const std::vector<uint64_t> &flip)
        : corrupt(flip)
    {
        for (const std::string &path : paths) {
            sources.push_back(std::make_unique<stream_source>(path));
            error = error || sources.back()->error;
        }
    }
    // Serves only part `part` of `parts`, split at save-file boundaries, with one
    // end header after the last file served; empty: the end header alone.
    void limit(uint32_t part, uint32_t parts, bool empty = false)
    {
        std::vector<stream_layout> sets;
        for (const auto &s : sources) {
            stream_layout l;
            // The walk touches a page of every small save file: its pages leave
            // behind it, and the stream reads them again as it serves.
            l.starts = save_file_starts(s->map, s->size, &l.end,
                                        [&](uint64_t at) { s->release_to(at); });
            l.size = s->size;
            s->release_to(s->size);
            s->released = 0;
            sets.push_back(std::move(l));
        }
        std::vector<stream_spans> spans = sets_part(sets, part, parts);
        // Only the end header, which the last source with spans carries last.
        if (empty) {
            size_t last = spans.size();
            for (size_t i = 0; i < spans.size(); ++i)
                if (!spans[i].empty())
                    last = i;
            if (last < spans.size()) {
                const stream_spans end{spans[last].back()};
                for (stream_spans &s : spans)
                    s.clear();
                spans[last] = end;
            }
        }
        for (size_t i = 0; i < sources.size(); ++i)
            sources[i]->spans = spans[i];
        source = span = 0;
        at = first_offset();
    }
    // Serves only the ranges asked of each source, in their order: part `part`
    // of `parts` gets its share of the save files in each source's ranges (a
    // source asked for without ranges: all of it), then an end header of its
    // own, as a daemon reading the asked ranges of its volumes ends the stream
    // it sends. empty: the end header alone.
    void select(const std::vector<stream_spans> &asked, uint32_t part, uint32_t parts, bool empty)
    {
        for (size_t i = 0; i < sources.size(); ++i) {
            stream_source &s = *sources[i];
            stream_spans want = i < asked.size() && !asked[i].empty() ? asked[i]
                                                                      : stream_spans{{0, s.size}};
            // The walk touches a page of every small save file: its pages leave
            // behind it, and the stream reads them again as it serves.
            if (parts > 1)
                want = range_save_files(s.map, s.size, want);
            s.release_to(s.size);
            s.released = 0;
            stream_spans mine;
            const size_t n = want.size();
            for (size_t k = n * part / parts; !empty && k < n * (part + 1) / parts; ++k) {
                const auto [from, to] = want[k];
                if (from >= std::min<uint64_t>(to, s.size))
                    continue;
                if (!mine.empty() && mine.back().second == from)
                    mine.back().second = std::min<uint64_t>(to, s.size);
                else
                    mine.emplace_back(from, std::min<uint64_t>(to, s.size));
            }
            s.spans = mine;
        }
        end_word = true;
        source = span = 0;
        at = first_offset();
    }
    uint64_t first_offset() const
    {
        if (source >= sources.size())
            return 0;
        const stream_source &s = *sources[source];
        return s.spans.empty() ? s.size : s.spans[0].first;
    }
    // Moves to the next span with bytes left; false after the last source.
    bool settle()
    {
        while (source < sources.size()) {
            const stream_source &s = *sources[source];
            while (span < s.spans.size() && at >= s.spans[span].second)
                if (++span < s.spans.size())
                    at = s.spans[span].first;
            if (s.map && span < s.spans.size() && at < s.size)
                return true;
            sources[source]->release_to(s.size);
            ++source;
            span = 0;
            at = first_offset();
        }
        return false;
    }
    // Up to n bytes (at most a piece) at data; 0 at the end or on an error.
    size_t next(size_t n)
    {
        for (const auto &[at_bytes, die] : {std::pair{freeze_at, false}, std::pair{die_at, true}})
            if (at_bytes >= 0 && served >= static_cast<uint64_t>(at_bytes)) {
                if (after_lookup)
                    qvrsimd_mmdbd_wait_time_lookups(lookups_at_start);
                stop_self(die, "recover " + std::to_string(served), false);
            }
        if (error)
            return 0;
        if (!settle()) {
            static const char kEnd[4] = {};
            if (!end_word || end_sent || n < sizeof kEnd)
                return 0;
            end_sent = true;
            data = kEnd;
            served += sizeof kEnd;
            return sizeof kEnd;
        }
        sources[source]->release_to(at);
        const stream_source &s = *sources[source];
        const uint64_t stop = std::min<uint64_t>(s.spans[span].second, s.size);
        const size_t got = std::min(
            {n, kRecoverPiece, static_cast<size_t>(stop - at), s.held_from(at)});
        // Pages of a file cut short since it was mapped would fault.
        struct stat st {};
        if (fstat(s.fd, &st) != 0 || static_cast<uint64_t>(st.st_size) < at + got) {
            error = true;
            return 0;
        }
        data = sources[source]->bytes(at, got);
        for (uint64_t c : corrupt)
            if (c >= at && c < at + got) {
                if (data != piece.data()) {
                    piece.assign(data, data + got);
                    data = piece.data();
                }
                piece[c - at] = static_cast<char>(piece[c - at] ^ 0xFF);
            }
        at += got;
        served += got;
        return got;
    }
    // A missing file serves as an empty stream.
    bool failed() const { return error; }
    // The spans of every source as " FILE:FROM-TO" (FILE counted from 1).
    std::string spans_text() const
    {
        std::string text;
        for (size_t i = 0; i < sources.size(); ++i)
            for (const auto &[from, to] : sources[i]->spans)
                text += " " + (sources.size() > 1 ? std::to_string(i + 1) + ":" : std::string()) +
                        std::to_string(from) + "-" + std::to_string(to);
        return end_word ? text + " end" : text;
    }
    static constexpr size_t kRecoverPiece = 1 << 20;
};

// The recover data of an ordinary recover: the stream's bytes as the record's
// own, each piece a fragment of its own, padded to a multiple of 4.
bool_t encode_tcp_data(XDR *xdrs, stored_stream *d)
{
    while (size_t n = d->next(stored_stream::kRecoverPiece))
        if (!XDR_PUTBYTES(xdrs, d->data, static_cast<uint32_t>(n)))
            return FALSE;
    if (d->failed())
        return FALSE;
    static const char zeros[4] = {};
    const uint32_t pad = static_cast<uint32_t>((4 - d->served % 4) % 4);
    return pad == 0 || XDR_PUTBYTES(xdrs, zeros, pad);
}

// The recover items of procedure 25: the segment, then a half-buffer piece
// in each buffer as a chunk followed by a release, the rest inline in pieces,
// then the end.
struct item_plan {
    ichunk_setup_results setup;
    segment seg;
    stored_stream *data;
    bool badchunk;
};
bool_t encode_items(XDR *xdrs, item_plan *p)
{
    bool_t more = TRUE;
    auto item = [&](ichunk_recitem &it) {
        return __qjmo_xdr_bool(xdrs, &more) && xdr_ichunk_recitem(xdrs, &it);
    };
    ichunk_recitem it{};
    it.ir_item.type = ICHUNK_REC_SETUP;
    it.ir_item.u.setup = p->setup;
    if (!item(it))
        return FALSE;
    const uint32_t piece = p->seg.bufsz / 2;
    // Each buffer once (the client reads them after the whole reply is out).
    for (uint32_t j = 0; j < p->seg.nbufs; ++j) {
        const size_t n = p->data->next(piece);
        if (n == 0)
            break;
        char *buf = p->seg.area + uint64_t{j} * p->seg.bufsz;
        std::memcpy(buf + 8, p->data->data, n);
        p->seg.hdr[42 + j] = 1;
        ichunk_recitem c{};
        c.ir_item.type = ICHUNK_REC_CHUNK;
        c.ir_item.u.chunk = {ICHUNK_DATA, j, p->badchunk ? p->seg.bufsz : 8u,
                             static_cast<uint32_t>(n)};
        ichunk_recitem rel{};
        rel.ir_item.type = ICHUNK_REC_RELEASE;
        if (!item(c) || !item(rel))
            return FALSE;
    }
    while (size_t n = p->data->next(stored_stream::kRecoverPiece)) {
        ichunk_recitem in{};
        in.ir_item.type = ICHUNK_REC_INLINE;
        in.ir_item.u.data.chunk_t_len = static_cast<uint32_t>(n);
        in.ir_item.u.data.chunk_t_val = const_cast<char *>(p->data->data);  // encoded only
        if (!item(in))
            return FALSE;
    }
    if (p->data->failed())
        return FALSE;
    more = FALSE;
    return __qjmo_xdr_bool(xdrs, &more);
}

// The retrieve procedures: the reply ends its record without a result; the
// recover data follow in the next record of the connection.
template <typename R, typename T>
void follow_reply(SVCXPRT *xprt, bool_t (*result)(XDR *, R *), R *res, bool_t (*proc)(XDR *, T *),
                  T *data)
{
    XDR *x = nullptr;
    if (!__qjmo_svc_sendreply(xprt, reinterpret_cast<xdrproc_t>(result), res) ||
        !SVC_CONTROL(xprt, SVC_CTL_GET_XDR, &x) || !x)
        return;
    const int32_t op = x->x_op;
    x->x_op = XDR_ENCODE;
    if (proc(x, data))
        __qjmo_xdrrec_endofrecord(x, TRUE);
    x->x_op = op;
}
template <typename T>
void follow_reply(SVCXPRT *xprt, bool_t (*proc)(XDR *, T *), T *data)
{
    follow_reply(xprt, __qjmo_xdr_void, static_cast<void *>(nullptr), proc, data);
}

// The stream files a recover id is served from: a grant's save sets, else the
// id's "recover" rule; empty when neither names one.
std::vector<std::string> recover_files(const rules &r, uint32_t id)
{
    std::lock_guard<std::mutex> g(Lock);
    auto granted = Granted.find(id);
    if (granted != Granted.end())
        return granted->second;
    auto rule = r.recover.find(id);
    return rule == r.recover.end() ? std::vector<std::string>{}
                                   : std::vector<std::string>{rule->second};
}

// The ranges of each stream file a recover id serves (none: each whole).
std::vector<stream_spans> granted_ranges(uint32_t id)
{
    std::lock_guard<std::mutex> g(Lock);
    auto it = Granted_ranges.find(id);
    return it == Granted_ranges.end() ? std::vector<stream_spans>{} : it->second;
}

// The part of its save set a recover id streams: (0, 1) for the whole set.
std::pair<uint32_t, uint32_t> granted_part(uint32_t id)
{
    std::lock_guard<std::mutex> g(Lock);
    auto it = Granted_part.find(id);
    return it == Granted_part.end() ? std::pair<uint32_t, uint32_t>{0, 1} : it->second;
}

void recover(SVCXPRT *xprt, unsigned long p, const rules &r)
{
    // The client the recover's credential names, as a daemon checks it.
    if (p == MM_RETRIEVE || p == MM_IRETRIEVE) {
        const std::string client = granted(xprt).client;
        std::lock_guard<std::mutex> g(Lock);
        log_line("recover_auth " + client);
    }
    uint32_t id = 0;
    if (p == MM_IREC_SETUP) {
        MM_IREC_SETUP_args a;
        if (!get_args(xprt, xdr_MM_IREC_SETUP_args, &a))
            return;
        id = a.recover_id;
        const bool served = !recover_files(r, id).empty();
        ichunk_setup_results res{};
        res.isr_name = const_cast<char *>("");
        std::lock_guard<std::mutex> g(Lock);
        remove(Recovers[id]);
        if (served && a.version == MM_IMMEDIATE_VERSION && make_segment(r, Recovers[id], res))
            log_line("irec " + std::to_string(id));
        reply(xprt, xdr_ichunk_setup_results, &res);
        return;
    }
    MM_RETRIEVE_args a;
    if (!get_args(xprt, xdr_MM_RETRIEVE_args, &a))
        return;
    id = a.recover_id;
    std::vector<std::string> files = recover_files(r, id);
    if (files.empty()) {
        __qjmo_svcerr_decode(xprt);
        return;
    }
    for (std::string &f : files)
        f = Statedir + "/" + f;
    stored_stream data(files, r.corrupt);
    data.freeze_at = r.freezeat;
    data.die_at = r.dieat;
    data.after_lookup = r.afterlookup;
    data.lookups_at_start = qvrsimd_mmdbd_time_lookups();
    const auto [part, parts] = granted_part(id);
    const std::vector<stream_spans> ranges = granted_ranges(id);
    const bool empty_part = r.emptypart != 0 && parts >= r.emptypart && part + 1 == r.emptypart;
    if (std::any_of(ranges.begin(), ranges.end(),
                    [](const stream_spans &s) { return !s.empty(); })) {
        data.select(ranges, part, parts, empty_part);
        log_line("part " + std::to_string(id) + " " + std::to_string(part + 1) + "/" +
                 std::to_string(parts) + data.spans_text());
    } else if (parts > 1 || files.size() > 1) {
        data.limit(part, parts, empty_part);
        log_line("part " + std::to_string(id) + " " + std::to_string(part + 1) + "/" +
                 std::to_string(parts) + data.spans_text());
    }
    if (p == MM_RETRIEVE) {
        {
            std::lock_guard<std::mutex> g(Lock);
            Streaming.insert(id);
        }
        follow_reply(xprt, encode_tcp_data, &data);
        return;
    }
    item_plan plan{};
    {
        // Only this recover's connection uses its segment while it streams.
        std::lock_guard<std::mutex> g(Lock);
        segment &s = Recovers[id];
        if (!s.seg && !make_segment(r, s, plan.setup)) {
            __qjmo_svcerr_decode(xprt);
            return;
        }
        plan.seg = s;
    }
    plan.setup.isr_name = plan.seg.seg->name;
    plan.setup.isr_size = plan.seg.seg->length;
    plan.setup.isr_hdroff = QVRSIMD_MMD_HDROFF;
    plan.setup.isr_lockoff = QVRSIMD_MMD_LOCKOFF;
    plan.setup.isr_marklen = QVRSIMD_MMD_MARKLEN;
    plan.data = &data;
    plan.badchunk = r.badchunk;
    follow_reply(xprt, encode_items, &plan);
}

// The status rules of a procedure: status 2 for its first N calls, or
// status 1 with the rule's code. False when the reply is a success.
bool status_rule(const rules &r, unsigned long p, mmstatus &status, errinfo &err)
{
    std::lock_guard<std::mutex> g(Lock);
    auto busy = r.status2.find(p);
    if (busy != r.status2.end() && Status2_used[p] < busy->second) {
        ++Status2_used[p];
        status = MM_RETRY;
        err.code = 3000;
        err.text = const_cast<char *>("media daemon busy, try again");
        err.program = const_cast<char *>("qvrmmd");
        return true;
    }
    auto fail = r.status1.find(p);
    if (fail != r.status1.end()) {
        status = MM_ERROR;
        err.code = fail->second;
        err.text = const_cast<char *>("refused by the media daemon");
        err.program = const_cast<char *>("qvrmmd");
        return true;
    }
    status = MM_OK;
    return false;
}

// A save end whose data did not all reach the stream file.
void not_stored(mmstatus &status, errinfo &err)
{
    status = MM_ERROR;
    err = errinfo{};
    err.code = 3005;
    err.text = const_cast<char *>("save set data not stored");
    err.program = const_cast<char *>("qvrmmd");
}

void log_locked(const std::string &line)
{
    std::lock_guard<std::mutex> g(Lock);
    log_line(line);
}

// Decodes, logs "<name> <detail>" and frees the arguments of one call.
template <typename A, typename F>
bool take(SVCXPRT *xprt, bool_t (*x)(XDR *, A *), const std::string &name, F detail)
{
    A a;
    if (!get_args(xprt, x, &a))
        return false;
    log_locked(name + detail(a));
    free_args(xprt, x, &a);
    return true;
}

template <typename A>
bool take(SVCXPRT *xprt, bool_t (*x)(XDR *, A *), const std::string &name)
{
    return take(xprt, x, name, [](A &) { return std::string(); });
}

// A status-headed reply of the given type after the status rules.
template <typename R>
void status_reply(SVCXPRT *xprt, const rules &r, unsigned long p, bool_t (*x)(XDR *, R *), R &res)
{
    status_rule(r, p, res.status, res.u.error);
    reply(xprt, x, &res);
}

std::string num(uint64_t v)
{
    return " " + std::to_string(v);
}

mm_device_info device_info()
{
    static char host[] = "localhost", dev[] = "/standin/adv", type[] = "adv_file", fam[] = "disk",
                path[] = "/standin/adv/ss";
    mm_device_info d{};
    d.di_text[0] = host;
    d.di_text[1] = dev;
    d.di_text[2] = host;
    d.di_text[3] = type;
    d.di_text[4] = fam;
    d.di_num[0] = 131072;
    d.di_num[1] = 2097152000;
    d.di_num[4] = 131072;
    d.di_text2[0] = path;
    return d;
}

// The save-set file that 76, 69 and 50 name; "%L" in the rule's path is the
// server's place of the save set (id) below its device: two hash directories
// and the id, so that sessions side by side get files of their own.
std::string save_path(const rules &r, const char *standard, const ssid_t *id = nullptr)
{
    if (r.emptypath)
        return "";
    std::string path = r.dfapath_set ? r.dfapath : standard;
    const size_t at = path.find("%L");
    if (at != std::string::npos && id) {
        char number[16], text[128], place[160];
        std::snprintf(number, sizeof number, "%u", qjui_get_private(id));
        const uint32_t h = hashstr(number, 0);
        std::snprintf(place, sizeof place, "%02u/%02u/%s", h % 100, (h / 100) % 100,
                      qjui_to_string(id, text, 1));
        path.replace(at, 2, place);
    }
    return path;
}

bool attr_yes(const attr *list, const char *name)
{
    for (const attr *at = list; at; at = at->next)
        if (std::strcmp(at->name, name) == 0)
            return at->values && std::strcmp(at->values->text, "Yes") == 0;
    return false;
}

// A directory-mode proxy save's directory: STORAGE-UNIT/CLIENT/UUID on the
// device rule's host, made (0755) in the zvlink stand-in's tree. Empty when
// there is no device, tree, client or save set, or it cannot be made.
std::string save_directory(const rules &r, const ssid_t &ssid)
{
    const std::string key(reinterpret_cast<const char *>(&ssid), sizeof(ssid_t));
    const char *env = std::getenv("ZVLINK_STANDIN_DIR");
    const std::string tree = !r.zvtree.empty() ? r.zvtree : env ? env : "";
    if (r.device.size() < 6 || tree.empty() || r.device[2].size() < 2 || r.device[2][0] != '/')
        return "";
    std::lock_guard<std::mutex> g(Lock);
    auto open = Open_sets.find(key);
    auto number = Ssid_number.find(key);
    auto host = Start_host.find(key);
    if (open == Open_sets.end() || number == Ssid_number.end())
        return "";
    const std::string client = !open->second.client.empty() ? open->second.client
                               : host != Start_host.end()   ? host->second
                                                            : "";
    // Names from the wire become path components: no separators, no dots.
    if (client.empty() || client.find('/') != std::string::npos || client[0] == '.')
        return "";
    char uuid[QJUI_STRING_SIZE];
    const std::string path = r.device[2] + "/" + client + "/" + qjui_to_string(&ssid, uuid, 1);
    std::string made = tree + "/hosts/" + r.device[1] + "/fs";
    // What the appliance makes belongs to the owner of its file system, as
    // an appliance's files belong to its user.
    struct stat fs {};
    if (lstat(made.c_str(), &fs) != 0)
        return "";
    for (size_t at = 1; at <= path.size(); ++at) {
        if (at < path.size() && path[at] != '/')
            continue;
        made = tree + "/hosts/" + r.device[1] + "/fs" + path.substr(0, at);
        if (mkdir(made.c_str(), 0755) == 0) {
            if (lchown(made.c_str(), fs.st_uid, fs.st_gid) != 0)
                return "";
        } else if (errno != EEXIST) {
            return "";
        }
    }
    struct stat st {};
    if (lstat(made.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return "";
    Set_dir[number->second] = path;
    const std::string line = std::to_string(number->second) + " " + path + "\n";
    append_file(QVRSIMD_MMD_DIRS, line.data(), line.size());
    log_line("ssdir " + std::to_string(number->second) + " " + path);
    return path;
}

std::string attr_text(const attr *list)
{
    std::string text;
    for (const attr *at = list; at; at = at->next) {
        text += std::string(text.empty() ? "" : ";") + at->name + "=";
        for (const val *v = at->values; v; v = v->next)
            text += std::string(v == at->values ? "" : ",") + v->text;
    }
    return text;
}

// The "device" rule into the record of 71: type, host, device path, user,
// password (sent scrambled), block size and the scale-out host list.
void named_device(std::vector<std::string> &f, mm_device_info_v2 &out)
{
    if (f.size() < 6)
        return;
    f[4] = f[4] == "-" ? std::string() : f[4];
    if (!f[4].empty()) {
        setrapcryptkey(Rap_builtin_legacy_key);
        rap_crypt_single(f[4].data());
    }
    mm_device_info &d = out.di;
    d.di_text[3] = f[0].data();
    d.di_text[2] = f[1].data();
    d.di_text[1] = f[2].data();
    d.di_text[7] = f[3] == "-" ? nullptr : f[3].data();
    d.di_text[8] = f[4].empty() ? nullptr : f[4].data();
    d.di_num[0] = std::strtoul(f[5].c_str(), nullptr, 10);
    d.di_text2[1] = f[1].data();
    d.di_text2[2] = f[2].data();
    if (f.size() > 6) {
        std::istringstream hosts(f[6]);
        for (std::string ip; std::getline(hosts, ip, ',');)
            attrlist_add(&out.di_attrs, "pool access IP", ip.c_str());
    }
}

// The directory of the directory-mode save set a recover id was granted.
bool granted_dir(uint32_t recover_id, std::string &path)
{
    std::lock_guard<std::mutex> g(Lock);
    auto dir = Granted_dir.find(recover_id);
    if (dir == Granted_dir.end())
        return false;
    path = dir->second;
    return true;
}

void more_procs(SVCXPRT *xprt, unsigned long p, const rules &r)
{
    static char name_a[] = "/standin/adv/direct";
    switch (p) {
    // One-way requests: logged, never answered.
    case MM_DEACTIVATE:
        take(xprt, xdr_MM_DEACTIVATE_args, "oneway 9",
             [](MM_DEACTIVATE_args &a) { return num(static_cast<uint32_t>(a.req.dr_value)); });
        return;
    case MM_CHECK:
        take(xprt, xdr_MM_CHECK_args, "oneway 10");
        return;
    case MM_MONITOR_DEVICE:
        take(xprt, xdr_MM_MONITOR_DEVICE_args, "oneway 15");
        return;
    case MM_SETUP_SAVE_SESSION:
        take(xprt, xdr_MM_SETUP_SAVE_SESSION_args, "oneway 18");
        return;
    case MM_SETUP_RECOVER_SESSION:
        take(xprt, xdr_MM_SETUP_RECOVER_SESSION_args, "oneway 19");
        return;
    case MM_SETUP_CLONE_SAVE_SESSION:
        take(xprt, xdr_MM_SETUP_CLONE_SAVE_SESSION_args, "oneway 20");
        return;
    case MM_SETUP_CLONE_RECOVER_SESSION:
        take(xprt, xdr_MM_SETUP_CLONE_RECOVER_SESSION_args, "oneway 21");
        return;
    case MM_RECOVER_SPACE:
        take(xprt, xdr_MM_RECOVER_SPACE_args, "oneway 22");
        return;
    case MM_READ_LABEL64:
        take(xprt, xdr_MM_READ_LABEL64_args, "oneway 44");
        return;
    case MM_WRITE_LABEL64:
        take(xprt, xdr_MM_WRITE_LABEL64_args, "oneway 45");
        return;
    case MM_CHECK_FS64:
        take(xprt, xdr_MM_CHECK_FS64_args, "oneway 46");
        return;
    case MM_DIRECT_FILE_RETRIEVE_BCNT:
        take(xprt, xdr_MM_DIRECT_FILE_RETRIEVE_BCNT_args, "bcnt",
             [](MM_DIRECT_FILE_RETRIEVE_BCNT_args &a) { return num(a.value); });
        return;
    case MM_DIRECT_FILE_PRECOMMIT: {
        MM_DIRECT_FILE_PRECOMMIT_args a;
        if (!get_args(xprt, xdr_MM_DIRECT_FILE_PRECOMMIT_args, &a))
            return;
        log_locked("precommit" + num(a.value) + num(a.flag ? 1 : 0));
        free_args(xprt, xdr_MM_DIRECT_FILE_PRECOMMIT_args, &a);
        if (a.flag)
            return;  // a progress notice
        bool_t yes = TRUE;
        {
            std::lock_guard<std::mutex> g(Lock);
            if (Precommit_refused < r.refuse_precommit) {
                ++Precommit_refused;
                yes = FALSE;
            } else {
                Proxy_size[std::string(reinterpret_cast<const char *>(&a.ssid), sizeof(ssid_t))] =
                    a.value;
            }
        }
        reply(xprt, __qjmo_xdr_bool, &yes);
        return;
    }
    // Synchronous requests with status-headed replies.
    case MM_SET_BACKUP_STATUS: {
        // A final status (5) leaves its attributes in the save set's record.
        std::string key;
        std::vector<std::pair<std::string, std::string>> final_attrs;
        if (take(xprt, xdr_MM_SET_BACKUP_STATUS_args, "backup_status",
                 [&](MM_SET_BACKUP_STATUS_args &a) {
                     if (static_cast<uint32_t>(a.status) == 5) {
                         key.assign(reinterpret_cast<const char *>(&a.ssid), sizeof(ssid_t));
                         for (const attr *at = a.attrs; at; at = at->next)
                             final_attrs.emplace_back(at->name, at->values ? at->values->text : "");
                     }
                     std::string line = num(static_cast<uint32_t>(a.status)) + num(a.v1) +
                                        num(a.v2);
                     return a.attrs ? line + " " + attr_text(a.attrs) : line;
                 })) {
            mm_reply res{};
            status_rule(r, p, res.status, res.u.error);
            if (res.status != MM_ERROR && !key.empty())
                keep_final_attrs(key, final_attrs);
            reply(xprt, xdr_mm_reply, &res);
        }
        return;
    }
    case MM_READ: {
        // Within an ordinary recover stream the ranges listed (of each save
        // set in turn, as offset and length) follow the reply as the next
        // record, ended by an end header of their own.
        uint32_t id = 0;
        std::vector<stream_spans> asked;
        if (take(xprt, xdr_MM_READ_args, "read", [&](MM_READ_args &a) {
                std::vector<clist_t> chunks;
                const rlist_t *list = a.list ? *a.list : nullptr;
                for (const rchnk_t *c = list ? list->chunks : nullptr; c; c = c->next)
                    chunks.insert(chunks.end(), c->rc_list.rc_val,
                                  c->rc_list.rc_val + c->rc_list.rc_len);
                for (const rlist_t *l = list; l; l = l->next) {
                    stream_spans &set = asked.emplace_back();
                    for (const rchnk_t *c = l->chunks; c; c = c->next)
                        for (uint32_t i = 0; i < c->rc_list.rc_len; ++i) {
                            const clist_t &e = c->rc_list.rc_val[i];
                            uint64_t to = 0;
                            if (__builtin_add_overflow(e.low, e.high, &to))
                                to = UINT64_MAX;
                            set.emplace_back(e.low, to);
                        }
                }
                id = a.value;
                std::lock_guard<std::mutex> g(Lock);
                Read_chunks[a.value] = chunks;
                return num(a.value);
            })) {
            mm_reply res{};
            status_rule(r, p, res.status, res.u.error);
            bool streaming = false;
            {
                std::lock_guard<std::mutex> g(Lock);
                streaming = Streaming.count(id) > 0;
            }
            std::vector<std::string> files;
            if (res.status == MM_OK && streaming)
                files = recover_files(r, id);
            if (files.empty()) {
                reply(xprt, xdr_mm_reply, &res);
                return;
            }
            for (std::string &f : files)
                f = Statedir + "/" + f;
            stored_stream data(files, r.corrupt);
            data.select(asked, 0, 1, false);
            log_locked("read_stream " + std::to_string(id) + data.spans_text());
            follow_reply(xprt, xdr_mm_reply, &res, encode_tcp_data, &data);
        }
        return;
    }
    case MM_CR_UPDATE64:
        if (take(xprt, xdr_MM_CR_UPDATE64_args, "cr_update",
                 [](MM_CR_UPDATE64_args &a) { return num(a.nfiles) + num(a.nbytes); })) {
            mm_reply res{};
            status_reply(xprt, r, p, xdr_mm_reply, res);
        }
        return;
    case MM_DAR_RETRIEVE:
        if (take(xprt, xdr_MM_DAR_RETRIEVE_args, "dar",
                 [](MM_DAR_RETRIEVE_args &a) { return num(a.value); })) {
            mm_reply res{};
            status_reply(xprt, r, p, xdr_mm_reply, res);
        }
        return;
    case MM_SET_RECOVER_STATUS: {
        // The status goes on a line of its own: the byte count's line is
        // read as it is.
        long status = -1;
        if (take(xprt, xdr_MM_SET_RECOVER_STATUS_args, "recover_status",
                 [&status](MM_SET_RECOVER_STATUS_args &a) {
                     status = static_cast<long>(a.status);
                     return num(a.value);
                 })) {
            log_line("recover_result " + std::to_string(status));
            mm_reply res{};
            status_reply(xprt, r, p, xdr_mm_reply, res);
        }
        return;
    }
    case MM_RECOV_UPDATE_ATTRS:
        if (take(xprt, xdr_MM_RECOV_UPDATE_ATTRS_args, "recov_update")) {
            mm_reply res{};
            status_reply(xprt, r, p, xdr_mm_reply, res);
        }
        return;
    case MM_LOAD_BACKUP_IMAGE64:
        if (take(xprt, xdr_MM_LOAD_BACKUP_IMAGE64_args, "load_image")) {
            mm_reply res{};
            status_reply(xprt, r, p, xdr_mm_reply, res);
        }
        return;
    case MM_CLONEEND:
        if (take(xprt, xdr_MM_CLONEEND_args, "cloneend",
                 [](MM_CLONEEND_args &a) { return num(a.value); })) {
            mm_reply res{};
            status_reply(xprt, r, p, xdr_mm_reply, res);
        }
        return;
    case MM_SEND64_2: {
        MM_SEND64_2_args a;
        if (!get_args(xprt, xdr_MM_SEND64_2_args, &a))
            return;
        log_locked("send2" + num(a.nfiles) + num(a.flag ? 1 : 0));
        const ssid_t ended = a.ssid;
        const uint64_t nfiles = a.nfiles;
        free_args(xprt, xdr_MM_SEND64_2_args, &a);
        send_reply res{};
        if (!status_rule(r, p, res.status, res.u.error)) {
            res.u.ok.sn_value = 7;
            if (!end_set(ended, nfiles))
                not_stored(res.status, res.u.error);
        }
        reply(xprt, xdr_send_reply, &res);
        return;
    }
    case MM_CLONESTART: {
        if (!take(xprt, xdr_MM_CLONESTART_args, "clonestart"))
            return;
        sstart_reply res{};
        if (!status_rule(r, p, res.status, res.u.error)) {
            std::lock_guard<std::mutex> g(Lock);
            qjui_create(&res.u.ok.ssid, 6, Next_ssid++);
        }
        reply(xprt, xdr_sstart_reply, &res);
        return;
    }
    case MM_SSTART_EXT: {
        if (!take(xprt, xdr_MM_SSTART_EXT_args, "sstart_ext"))
            return;
        sstart_ext_reply res{};
        status_reply(xprt, r, p, xdr_sstart_ext_reply, res);
        return;
    }
    case MM_GET_ACTIVE_SESSIONID: {
        if (!take(xprt, xdr_MM_GET_ACTIVE_SESSIONID_args, "active"))
            return;
        activesession_reply res{};
        status_reply(xprt, r, p, xdr_activesession_reply, res);
        return;
    }
    case MM_GET_VOL_INFO: {
        if (!take(xprt, xdr_MM_GET_VOL_INFO_args, "vol_info"))
            return;
        static char v0[] = "standin.001", v1[] = "adv_file";
        mm_vol_info_reply res{};
        if (!status_rule(r, p, res.status, res.u.error))
            res.u.ok = {{v0, v1}, {1, 2, 3, 4, 5}};
        reply(xprt, xdr_mm_vol_info_reply, &res);
        return;
    }
    case MM_GET_DEVICE_AND_HOST: {
        log_locked("device_and_host");
        static char h[] = "localhost", d[] = "/standin/adv", t[] = "adv_file";
        mm_host_device_reply res{{h, d, t}};
        // The device rule's host, path and type, when there is one.
        std::vector<std::string> named = r.device;
        if (named.size() >= 3) {
            res.hd_text[0] = named[1].data();
            res.hd_text[1] = named[2].data();
            res.hd_text[2] = named[0].data();
        }
        reply(xprt, xdr_mm_host_device_reply, &res);
        return;
    }
    case MM_HANDOFF: {
        MM_HANDOFF_args a;
        if (!get_args(xprt, xdr_MM_HANDOFF_args, &a))
            return;
        log_locked("handoff" + num(static_cast<uint32_t>(a.cmd)));
        mm_handoff_reply res{};
        if (!status_rule(r, p, res.status, res.u.error)) {
            res.u.ok = a.info;
            res.u.ok.hi_v1 += 1;
        }
        free_args(xprt, xdr_MM_HANDOFF_args, &a);
        reply(xprt, xdr_mm_handoff_reply, &res);
        return;
    }
    case MM_DIRECT_FILE_SAVE: {
        if (!take(xprt, xdr_MM_DIRECT_FILE_SAVE_args, "direct_save"))
            return;
        std::string path = save_path(r, name_a);
        char *n = path.data();
        reply(xprt, __qjmo_xdr_wrapstring, &n);
        return;
    }
    case MM_DIRECT_FILE_MORE_ROOM:
    case MM_DIRECT_FILE_SAVE_ERROR: {
        bool ok = p == MM_DIRECT_FILE_MORE_ROOM
                      ? take(xprt, xdr_MM_DIRECT_FILE_MORE_ROOM_args, "more_room",
                             [](MM_DIRECT_FILE_MORE_ROOM_args &a) { return num(a.value); })
                      : take(xprt, xdr_MM_DIRECT_FILE_SAVE_ERROR_args, "save_error",
                             [](MM_DIRECT_FILE_SAVE_ERROR_args &a) {
                                 return std::string(" ") + (a.name && *a.name ? a.name : "-");
                             });
        if (!ok)
            return;
        bool_t yes = TRUE;
        if (p == MM_DIRECT_FILE_MORE_ROOM) {
            yes = r.noroom ? FALSE : TRUE;
            if (yes && !r.freeroom.empty())
                ::remove(r.freeroom.c_str());
        } else if (r.refuse_save_error) {
            yes = FALSE;
        }
        reply(xprt, __qjmo_xdr_bool, &yes);
        return;
    }
    case MM_DIRECT_FILE_RETRIEVE: {
        MM_DIRECT_FILE_RETRIEVE_args a;
        if (!get_args(xprt, xdr_MM_DIRECT_FILE_RETRIEVE_args, &a))
            return;
        log_locked("direct_retrieve" + num(a.recover_id));
        dirct_file_rlist_t res{};
        res.dr_id = a.recover_id;
        res.dr_path = name_a;
        res.dr_name = const_cast<char *>("");
        // A rule's file and chunks (one chunk list of one save set).
        std::string path;
        std::vector<clist_t> ranges;
        rchnk_t chunks{};
        rlist_t list{};
        auto rule = r.dfrlist.find(a.recover_id);
        if (rule != r.dfrlist.end()) {
            std::istringstream w(rule->second);
            int64_t savetime = 0;
            uint32_t n = 0;
            w >> path >> savetime >> n;
            for (uint64_t off = 0, len = 0; w >> off >> len;)
                ranges.push_back({off, len, 0});
            if (ranges.empty()) {
                std::lock_guard<std::mutex> g(Lock);
                ranges = Read_chunks[a.recover_id];
            }
            chunks.rc_list.rc_len = static_cast<uint32_t>(ranges.size());
            chunks.rc_list.rc_val = ranges.data();
            list.chunks = &chunks;
            list.savetime = savetime;
            qjui_create(&list.ssid, 1, n);
            res.dr_ssid = list.ssid;
            res.dr_path = path.data();
            res.dr_list = &list;
        } else if (granted_dir(a.recover_id, path)) {
            res.dr_path = path.data();
        }
        reply(xprt, xdr_dirct_file_rlist_t, &res);
        return;
    }
    case MM_DIRECT_FILE_SETUP:
    case MM_DIRECT_FILE_SETUP_2: {
        // A recover session with a "dfrlist" rule is given that rule's file.
        int64_t recover_id = -1;
        bool directory = false;
        ssid_t saved{};
        if (!take(xprt, xdr_MM_DIRECT_FILE_SETUP_2_args, "direct_setup" + num(p),
                  [&](MM_DIRECT_FILE_SETUP_2_args &a) {
                      if (a.info && a.info->mode == DFMODE_RECOVER)
                          recover_id = a.info->u.recover_id;
                      if (a.info && a.info->mode == DFMODE_SAVE) {
                          saved = a.info->u.ssid;
                          directory = attr_yes(a.attrs, "Proxy DFA") &&
                                      attr_yes(a.attrs, "*SSID directory");
                      }
                      return " " + attr_text(a.attrs);
                  }))
            return;
        if (recover_id < 0) {
            std::lock_guard<std::mutex> g(Lock);
            const std::string key(reinterpret_cast<const char *>(&saved), sizeof(ssid_t));
            Direct_sets.insert(key);
            directory = directory || Directory_start.count(key);
        }
        char *setup_path = name_a;
        std::string rule_path;
        if (recover_id >= 0) {
            auto rule = r.dfrlist.find(static_cast<uint32_t>(recover_id));
            if (rule != r.dfrlist.end() && (std::istringstream(rule->second) >> rule_path))
                setup_path = rule_path.data();
            else if (granted_dir(static_cast<uint32_t>(recover_id), rule_path))
                setup_path = rule_path.data();
        }
        // A save's file from the rules; the alternatives of saves and recovers.
        std::string save_file = directory ? save_directory(r, saved) : save_path(r, name_a, &saved);
        if (recover_id < 0 && !directory)
            make_place(r, save_file);
        val *alts = nullptr, *alts_tail = nullptr;
        if (recover_id < 0)
            setup_path = save_file.data();
        for (const std::string &alt : r.altpaths)
            vallist_add2(&alts, &alts_tail, alt.c_str());
        val **alt_slot = alts ? &alts : nullptr;
        struct free_alts {
            val *&v;
            ~free_alts() { vallist_free(v); }
        } release{alts};
        if (p == MM_DIRECT_FILE_SETUP) {
            dfa_setup_reply res{setup_path, alt_slot};
            reply(xprt, xdr_dfa_setup_reply, &res);
        } else {
            dfa_setup_2_reply res{};
            res.device_path = setup_path;
            res.values = alt_slot;
            mmstatus st;
            status_rule(r, p, st, res.error);
            reply(xprt, xdr_dfa_setup_2_reply, &res);
        }
        return;
    }
    case MM_GET_DEVICE_INFO: {
        if (!take(xprt, xdr_MM_GET_DEVICE_INFO_args, "device_info"))
            return;
        mm_device_info_reply res{};
        if (!status_rule(r, p, res.status, res.u.error)) {
            res.u.ok = device_info();
            if (r.emptypath)
                res.u.ok.di_text2[0] = nullptr;
        }
        reply(xprt, xdr_mm_device_info_reply, &res);
        return;
    }
    case MM_GET_DEVICE_INFO_2: {
        if (!take(xprt, xdr_MM_GET_DEVICE_INFO_2_args, "device_info_2"))
            return;
        mm_device_info_reply_v2 res{};
        std::vector<std::string> keep = r.device;
        if (!status_rule(r, p, res.status, res.u.error)) {
            res.u.ok.di = device_info();
            if (r.emptypath)
                res.u.ok.di.di_text2[0] = nullptr;
            named_device(keep, res.u.ok);
        }
        reply(xprt, xdr_mm_device_info_reply_v2, &res);
        attrlist_free(res.u.ok.di_attrs);
        return;
    }
    case MM_GET_DEVICE_INFO_3: {
        if (!take(xprt, xdr_MM_GET_DEVICE_INFO_3_args, "device_info_3"))
            return;
        mm_device_info_reply_v3 res{};
        status_reply(xprt, r, p, xdr_mm_device_info_reply_v3, res);
        return;
    }
    case MM_CRSTART_NEW:
    case MM_CRSTART_A:
    case MM_RSTART_NEW:
    case MM_RSTART_NEW_2: {
        bool ok = false;
        switch (p) {
        case MM_CRSTART_NEW:
            ok = take(xprt, xdr_MM_CRSTART_NEW_args, "crstart 58");
            break;
        case MM_CRSTART_A:
            ok = take(xprt, xdr_MM_CRSTART_A_args, "crstart 29");
            break;
        case MM_RSTART_NEW:
            ok = take(xprt, xdr_MM_RSTART_NEW_args, "rstart 59");
            break;
        default:
            ok = take(xprt, xdr_MM_RSTART_NEW_2_args, "rstart 64");
            break;
        }
        if (!ok)
            return;
        static char host[] = "localhost";
        recstream_info stream{host, 5, 1, nullptr, nullptr};
        rstart_reply res{};
        // "status1 P CODE": the start refused with that code and no stream.
        auto refused = r.status1.find(p);
        if (refused != r.status1.end()) {
            res.rs_err.code = refused->second;
            res.rs_err.text = const_cast<char *>("recover refused by the media daemon");
            res.rs_err.program = const_cast<char *>("qvrmmd");
        } else {
            res.rs_streams = &stream;
        }
        reply(xprt, xdr_rstart_reply, &res);
        return;
    }
    case MM_ICLONE_SETUP: {
        if (!take(xprt, xdr_MM_ICLONE_SETUP_args, "iclone_setup"))
            return;
        bool_t yes = TRUE;
        reply(xprt, __qjmo_xdr_bool, &yes);
        return;
    }
    default:
        __qjmo_svcerr_noproc(xprt);
    }
}

// More of the connection's calls already read, or waiting on its socket.
bool more_to_read(SVCXPRT *xprt)
{
    if (svc_tcp_is_connection(xprt) && svc_tcp_has_input(xprt))
        return true;
    if (xprt->xp_sock < 0)
        return false;
    pollfd p{xprt->xp_sock, POLLIN, 0};
    int n;
    do
        n = poll(&p, 1, 0);
    while (n < 0 && errno == EINTR);
    return n > 0 && (p.revents & POLLIN) != 0;
}

// The connection whose next call this thread had already read when it
// finished a one-way record (null: none). Such a call was sent before the
// record was served, so it takes the rules that record took: a stream of
// records costs no look at the rule file each.
thread_local SVCXPRT *Read_ahead_of = nullptr;

// A one-way record's writes wait for the records behind it; they go out
// once the connection has nothing more to read.
struct gathering {
    SVCXPRT *xprt;
    explicit gathering(SVCXPRT *x) : xprt(x) { Gathering = true; }
    ~gathering()
    {
        Gathering = false;
        const bool more = more_to_read(xprt);
        Read_ahead_of = more ? xprt : nullptr;
        if (!more)
            flush_all();
    }
    gathering(const gathering &) = delete;
    gathering &operator=(const gathering &) = delete;
};

void serve(SVCXPRT *xprt, unsigned long p, const rules &r);

void dispatch(svc_req *request, SVCXPRT *xprt)
{
    const unsigned long p = request->rq_proc;
    const bool one_way = p == MM_CHUNK64 || p == MM_MARK64 || p == MM_ICHUNK64;
    const std::shared_ptr<const rules> rp = one_way && Read_ahead_of == xprt ? cached_rules()
                                                                             : read_rules();
    Read_ahead_of = nullptr;
    const rules &r = *rp;
    if (!one_way || r.noproc.count(p) || r.drop.count(p))
        flush_all();
    if (r.noproc.count(p)) {
        __qjmo_svcerr_noproc(xprt);
        return;
    }
    if (r.dieon.count(p) || r.freezeon.count(p))
        stop_self(r.dieon.count(p) != 0, "at " + std::to_string(p), false);
    if (r.drop.count(p)) {
        shutdown(xprt->xp_sock, SHUT_RDWR);
        return;
    }
    if (!r.authfor.empty() && p != MM_NULL &&
        strcasecmp(granted(xprt).client.c_str(), r.authfor.c_str()) != 0) {
        {
            std::lock_guard<std::mutex> g(Lock);
            log_line("refused " + std::to_string(p));
        }
        __qjmo_svcerr_auth(xprt, 5 /* too weak */);
        return;
    }
    if (one_way) {
        gathering g(xprt);
        serve(xprt, p, r);
    } else {
        serve(xprt, p, r);
    }
}

void serve(SVCXPRT *xprt, unsigned long p, const rules &r)
{
    switch (p) {
    case MM_NULL: {
        if (r.pingmismatch) {
            __qjmo_svcerr_progvers(xprt, 1, 4);
            return;
        }
        if (r.pingtimeout)
            return;  // never answered: the caller's ping times out
        std::lock_guard<std::mutex> g(Lock);
        // A ping frees the buffers that "allowned" held.
        for (auto &[ssid, Save] : Saves)
            if (Save.seg && Foreign_owned.count(Save.seg)) {
                for (uint32_t j = 0; j < Save.nbufs; ++j)
                    Save.hdr[42 + j] = 0;
                Foreign_owned.erase(Save.seg);
            }
        log_line("ping");
        __qjmo_svc_sendreply(xprt, __qjmo_xdr_void, nullptr);
        return;
    }
    case MM_SSTART64:
    case MM_SSTARTNEW:
    case MM_SSTARTNEW_2:
        sstart(xprt, p, r);
        return;
    case MM_CHUNK64: {
        if (svc_tcp_call_gathered(xprt)) {
            chunk_in c{&r, false};
            if (!svc_getargs(xprt, decode_chunk, &c))
                __qjmo_svcerr_decode(xprt);
            else if (c.drop)
                shutdown(xprt->xp_sock, SHUT_RDWR);
            return;
        }
        MM_CHUNK64_args a;
        if (get_args(xprt, xdr_MM_CHUNK64_args, &a)) {
            std::lock_guard<std::mutex> g(Lock);
            if (r.dropafter >= 0 && Records >= r.dropafter) {
                const std::string key(reinterpret_cast<const char *>(&a.ssid), sizeof(ssid_t));
                if (auto set = Ssid_number.find(key); set != Ssid_number.end()) {
                    std::lock_guard<std::mutex> f(Files_lock);
                    file_locked(set_file(set->second)).failed = true;
                }
                free_args(xprt, xdr_MM_CHUNK64_args, &a);
                flush_all();
                shutdown(xprt->xp_sock, SHUT_RDWR);
                return;
            }
            ++Records;
            stop_after_records(r, false);
            const std::string key(reinterpret_cast<const char *>(&a.ssid), sizeof(ssid_t));
            const auto set = Ssid_number.find(key);
            stop_on_data(r,
                         set == Ssid_number.end() ? std::string(QVRSIMD_MMD_STREAM)
                                                  : std::string(set_file(set->second)),
                         a.chunk.chunk_t_val, a.chunk.chunk_t_len, false);
            log_line("chunk " + std::to_string(a.chunk.chunk_t_len));
            store_data(a.ssid, a.chunk.chunk_t_val, a.chunk.chunk_t_len);
            free_args(xprt, xdr_MM_CHUNK64_args, &a);
        }
        return;
    }
    case MM_MARK64: {
        MM_MARK64_args a;
        if (get_args(xprt, xdr_MM_MARK64_args, &a)) {
            std::lock_guard<std::mutex> g(Lock);
            log_line("mark " + std::to_string(a.nfiles));
        }
        return;
    }
    case MM_SEND64: {
        MM_SEND64_args a;
        if (get_args(xprt, xdr_MM_SEND64_args, &a)) {
            log_locked("send " + std::to_string(a.nfiles) + " " + std::to_string(a.flag ? 1 : 0));
            mm_reply res{};
            if (!status_rule(r, p, res.status, res.u.error) && !end_set(a.ssid, a.nfiles))
                not_stored(res.status, res.u.error);
            reply(xprt, xdr_mm_reply, &res);
        }
        return;
    }
    case MM_REND64:
    case MM_REND32: {
        MM_REND64_args a;
        if (get_args(xprt, xdr_MM_REND64_args, &a)) {
            {
                std::lock_guard<std::mutex> g(Lock);
                log_line("rend " + std::to_string(p) + " " + std::to_string(a.recover_id));
                // A granted id is used once. Its segment stays until the
                // program ends: a stream may still be going out on the
                // recover's other connection.
                Granted.erase(a.recover_id);
                Granted_ranges.erase(a.recover_id);
                Granted_dir.erase(a.recover_id);
                Granted_part.erase(a.recover_id);
            }
            rstatus_reply res{};
            reply(xprt, xdr_rstatus_reply, &res);
        }
        return;
    }
    case MM_ICHUNK_SETUP64:
        ichunk_setup(xprt, r);
        return;
    case MM_ICHUNK64:
        ichunk(xprt, r);
        return;
    case MM_RETRIEVE:
    case MM_IREC_SETUP:
    case MM_IRETRIEVE:
        recover(xprt, p, r);
        return;
    default:
        more_procs(xprt, p, r);
    }
}

}  // namespace

int64_t qvrsimd_mmd_claim_savetime(int64_t wanted)
{
    std::lock_guard<std::mutex> g(Lock);
    while (!Save_times.insert(wanted).second)
        ++wanted;
    if (!Statedir.empty()) {
        // Number 0: a save set no save start of ours made.
        const std::string line = "0 " + std::to_string(wanted) + "\n";
        append_file(QVRSIMD_MMD_SETS, line.data(), line.size());
    }
    return wanted;
}

uint32_t qvrsimd_mmd_grant_recover(int64_t savetime)
{
    return qvrsimd_mmd_grant_recover_part(savetime, 0, 1);
}

uint32_t qvrsimd_mmd_grant_recover_part(int64_t savetime, uint32_t part, uint32_t parts)
{
    return qvrsimd_mmd_grant_recover_sets({qvrsimd_recover_set{savetime, {}}}, part, parts);
}

uint32_t qvrsimd_mmd_grant_recover_sets(const std::vector<qvrsimd_recover_set> &asked,
                                        uint32_t part, uint32_t parts)
{
    if (parts == 0 || part >= parts || asked.empty())
        return 0;
    if (!read_rules()->recover.empty())
        return part == 0 ? 1 : 0;
    std::lock_guard<std::mutex> g(Lock);
    std::vector<uint32_t> numbers;
    std::vector<stream_spans> ranges;  // of each number, as from-to
    std::vector<bool> whole;           // a set asked for without ranges
    for (const qvrsimd_recover_set &set : asked) {
        std::ifstream sets(Statedir + "/" + QVRSIMD_MMD_SETS);
        uint32_t n = 0, found = 0;
        int64_t time = 0;
        while (sets >> n >> time)
            if (time == set.savetime)
                found = n;
        const std::string file = set_file(found).str();
        // A save set without a stream of its own is left out; the client finds its
        // files missing.
        if (!found || (!Set_dir.count(found) && access((Statedir + "/" + file).c_str(), R_OK) != 0))
            continue;
        size_t at = std::find(numbers.begin(), numbers.end(), found) - numbers.begin();
        if (at == numbers.size()) {
            numbers.push_back(found);
            ranges.emplace_back();
            whole.push_back(false);
        }
        whole[at] = whole[at] || set.ranges.empty();
        for (const auto &[offset, length] : set.ranges) {
            uint64_t to = 0;
            if (__builtin_add_overflow(offset, length, &to))
                to = UINT64_MAX;  // a range past 2^64 bytes reaches the file's end
            ranges[at].emplace_back(offset, to);
        }
    }
    if (numbers.empty())
        return 0;
    const uint32_t id = Next_grant++;
    std::string listed;
    for (size_t i = 0; i < numbers.size(); ++i) {
        Granted[id].push_back(set_file(numbers[i]).str());
        Granted_ranges[id].push_back(whole[i] ? stream_spans{} : ranges[i]);
        listed += " " + std::to_string(numbers[i]);
    }
    // A directory-mode save set is served by its directory alone.
    if (auto dir = Set_dir.find(numbers.front()); dir != Set_dir.end())
        Granted_dir[id] = dir->second;
    if (parts > 1) {
        Granted_part[id] = {part, parts};
        log_line("grant " + std::to_string(id) + listed + " part " + std::to_string(part + 1) +
                 "/" + std::to_string(parts));
    } else {
        log_line("grant " + std::to_string(id) + listed);
    }
    return id;
}

bool qvrsimd_mmd_start(qvrsimd_ctx &ctx)
{
    Statedir = ctx.statedir;
    Statedir_fd = open(Statedir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    // Save sets of an earlier run keep their numbers (their streams and
    // records survive a restart): new ones follow the highest.
    if (DIR *d = opendir(Statedir.c_str())) {
        const std::string head = std::string(QVRSIMD_MMD_STREAM) + ".";
        while (const dirent *e = readdir(d)) {
            const std::string name = e->d_name;
            if (name.rfind(head, 0) != 0 || name.size() == head.size() ||
                name.find_first_not_of("0123456789", head.size()) != std::string::npos)
                continue;
            const unsigned long n = std::strtoul(name.c_str() + head.size(), nullptr, 10);
            if (n < UINT32_MAX && n >= Next_ssid)
                Next_ssid = static_cast<uint32_t>(n) + 1;
        }
        closedir(d);
    }
    {
        std::ifstream sets(Statedir + "/" + QVRSIMD_MMD_SETS);
        uint32_t n = 0;
        int64_t time = 0;
        while (sets >> n >> time) {
            Save_times.insert(time);
            if (n < UINT32_MAX && n >= Next_ssid)
                Next_ssid = n + 1;
        }
        // Directory-mode save sets keep their directories.
        std::ifstream dirs(Statedir + "/" + QVRSIMD_MMD_DIRS);
        std::string path;
        while (dirs >> n >> path)
            Set_dir[n] = path;
    }
    std::atexit(remove_all);
    return qvrsimd_register(ctx, QVRSIMD_MMD_PROG, QVRSIMD_MMD_VERS, dispatch);
}
