// The NFSv4 call driver's double: scripted COMPOUND replies, and the driver when none is set.
#include "libqxnfs/tests/nfs_v4_double.h"

#include <cstdlib>
#include <cstring>

#include "libqxnfs/nfs_rpc.h"
#include "messages/errtype.h"
#include "rpc/lib/xdr/xdr_stream.h"

namespace v4double {

namespace {

// The living Script, set by its constructor and cleared by its destructor. It is one plain pointer
// without a lock, so keep a single Script alive at a time and make the requests while nothing else
// creates or destroys one.
Script *Active = nullptr;

// Appends the word with its highest byte first, the order XDR uses: 0x1A4 becomes the bytes 00 00
// 01 A4.
void put32(std::string &s, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        s.push_back(static_cast<char>((v >> shift) & 0xFF));
}

void put64(std::string &s, uint64_t v)
{
    put32(s, static_cast<uint32_t>(v >> 32));
    put32(s, static_cast<uint32_t>(v));
}

// XDR string form: length, bytes, then zeros up to a multiple of four. "0" takes eight bytes, 00
// 00 00 01 30 00 00 00. The outer modulo keeps a text of four bytes from getting four needless
// zeros.
void put_string(std::string &s, const std::string &text)
{
    put32(s, static_cast<uint32_t>(text.size()));
    s += text;
    s.append((4 - text.size() % 4) % 4, '\0');
}

// Cuts or zero-pads the text to exactly n bytes, so a memcpy of n bytes from the result stays
// inside it. "session-1" has nine bytes and gains seven zeros for a 16-byte session id.
std::string sized(const std::string &text, size_t n)
{
    std::string out = text.substr(0, n);
    out.resize(n, '\0');
    return out;
}

}  // namespace

// The values carry no tags, so a decoder finds each one only by walking the bitmap; a missing or
// swapped line here would shift everything after it. Times are 64-bit seconds followed by 32-bit
// nanoseconds. The default Attrs encode to 100 bytes, with owner and group taking eight each.
std::string encode(const Attrs &a)
{
    std::string s;
    put32(s, a.type);
    put64(s, a.size);
    put64(s, a.fsid_major);
    put64(s, a.fsid_minor);
    put64(s, a.fileid);
    put32(s, a.mode);
    put32(s, a.nlink);
    put_string(s, a.owner);
    put_string(s, a.group);
    put32(s, a.rdev1);
    put32(s, a.rdev2);
    put64(s, a.used);
    put64(s, static_cast<uint64_t>(a.atime));
    put32(s, a.atime_ns);
    put64(s, static_cast<uint64_t>(a.mtime));
    put32(s, a.mtime_ns);
    return s;
}

// Gives the short names that Call::ops() joins and the tests compare. An operation without a case
// reads as "?", so add one here before a test has to tell a new operation from others.
const char *op_name(nfs_opnum4 op)
{
    switch (op) {
    case OP_ACCESS:
        return "ACCESS";
    case OP_CLOSE:
        return "CLOSE";
    case OP_COMMIT:
        return "COMMIT";
    case OP_CREATE:
        return "CREATE";
    case OP_GETATTR:
        return "GETATTR";
    case OP_GETFH:
        return "GETFH";
    case OP_LOOKUP:
        return "LOOKUP";
    case OP_OPEN:
        return "OPEN";
    case OP_OPEN_CONFIRM:
        return "OPEN_CONFIRM";
    case OP_PUTFH:
        return "PUTFH";
    case OP_PUTROOTFH:
        return "PUTROOTFH";
    case OP_READ:
        return "READ";
    case OP_READDIR:
        return "READDIR";
    case OP_REMOVE:
        return "REMOVE";
    case OP_RENAME:
        return "RENAME";
    case OP_RENEW:
        return "RENEW";
    case OP_RESTOREFH:
        return "RESTOREFH";
    case OP_SAVEFH:
        return "SAVEFH";
    case OP_SETATTR:
        return "SETATTR";
    case OP_SETCLIENTID:
        return "SETCLIENTID";
    case OP_SETCLIENTID_CONFIRM:
        return "SETCLIENTID_CONFIRM";
    case OP_WRITE:
        return "WRITE";
    case OP_EXCHANGE_ID:
        return "EXCHANGE_ID";
    case OP_CREATE_SESSION:
        return "CREATE_SESSION";
    case OP_DESTROY_SESSION:
        return "DESTROY_SESSION";
    case OP_SEQUENCE:
        return "SEQUENCE";
    case OP_DESTROY_CLIENTID:
        return "DESTROY_CLIENTID";
    case OP_RECLAIM_COMPLETE:
        return "RECLAIM_COMPLETE";
    default:
        return "?";
    }
}

// Copies the bytes into the reply and returns a pointer to the copy. The store is a deque because
// adding at its end leaves the earlier strings where they are, so pointers handed out before stay
// valid. Empty input gives null, to go with a length of zero.
char *Reply::keep(const std::string &bytes)
{
    store_.push_back(bytes);
    return store_.back().empty() ? nullptr : store_.back().data();
}

// The values are copied through keep(), but the mask is only pointed at, so a caller's own mask
// must outlive the reply. It must have two words, since the length is fixed at 2.
void Reply::set_attrs(nfs_resop4 &g, const std::string &values, const uint32_t mask[2])
{
    fattr4 &f = g.nfs_resop4_u.opgetattr.GETATTR4res_u.resok4.obj_attributes;
    f.attrmask.bitmap4_len = 2;
    f.attrmask.bitmap4_val = const_cast<uint32_t *>(mask);
    f.attr_vals.attrlist4_len = static_cast<uint32_t>(values.size());
    f.attr_vals.attrlist4_val = keep(values);
}

// Walks the request and gives each operation a result at the same index. The vector gets its full
// size first because res ends up pointing straight into it: a script may change the results in
// place but must not resize ops.
Reply::Reply(const COMPOUND4args &request)
{
    // Static, so successive CREATE_SESSION replies get different ids even across Scripts.
    static uint32_t session_counter = 0;
    const uint32_t n = request.argarray.argarray_len;
    ops.resize(n);
    for (uint32_t i = 0; i < n; ++i) {
        const nfs_argop4 &a = request.argarray.argarray_val[i];
        nfs_resop4 &r = ops[i];
        // Zero is NFS4_OK, so clearing the record already makes it a success. Operations without a
        // case below, such as PUTFH or RENEW, rely on this alone.
        std::memset(&r, 0, sizeof r);
        r.resop = a.argop;
        auto &u = r.nfs_resop4_u;
        switch (a.argop) {
        case OP_SEQUENCE: {
            const SEQUENCE4args &s = a.nfs_argop4_u.opsequence;
            SEQUENCE4resok &ok = u.opsequence.SEQUENCE4res_u.sr_resok4;
            // The session, slot and sequence are echoed from the request, as a client checking its
            // SEQUENCE reply expects.
            std::memcpy(ok.sr_sessionid, s.sa_sessionid, NFS4_SESSIONID_SIZE);
            ok.sr_sequenceid = s.sa_sequenceid;
            ok.sr_slotid = s.sa_slotid;
            ok.sr_highest_slotid = s.sa_highest_slotid;
            ok.sr_target_highest_slotid = s.sa_highest_slotid;
            break;
        }
        case OP_GETFH: {
            nfs_fh4 &fh = u.opgetfh.GETFH4res_u.resok4.object;
            std::string bytes = "fh:new";
            fh.nfs_fh4_len = static_cast<uint32_t>(bytes.size());
            // The local string ends with this case, so the handle has to point at the kept copy.
            fh.nfs_fh4_val = keep(bytes);
            break;
        }
        case OP_GETATTR:
            set_attrs(r, encode(Attrs{}));
            break;
        case OP_ACCESS:
            u.opaccess.ACCESS4res_u.resok4.supported = a.nfs_argop4_u.opaccess.access;
            u.opaccess.ACCESS4res_u.resok4.access = a.nfs_argop4_u.opaccess.access;
            break;
        case OP_READ:
            // End of file with a zero length: by default a read finds no data.
            u.opread.READ4res_u.resok4.eof = 1;
            break;
        case OP_WRITE: {
            WRITE4resok &ok = u.opwrite.WRITE4res_u.resok4;
            // Reports everything as written, at the stability the request asked for. The verifier
            // equals the one COMMIT returns, so a client comparing the two sees no server restart.
            ok.count = a.nfs_argop4_u.opwrite.data.data_len;
            ok.committed = a.nfs_argop4_u.opwrite.stable;
            std::memcpy(ok.writeverf, "verifier", NFS4_VERIFIER_SIZE);
            break;
        }
        case OP_COMMIT:
            std::memcpy(u.opcommit.COMMIT4res_u.resok4.writeverf, "verifier", NFS4_VERIFIER_SIZE);
            break;
        case OP_READDIR:
            std::memcpy(u.opreaddir.READDIR4res_u.resok4.cookieverf, "cookieve",
                        NFS4_VERIFIER_SIZE);
            u.opreaddir.READDIR4res_u.resok4.reply.eof = 1;
            break;
        case OP_OPEN: {
            OPEN4resok &ok = u.opopen.OPEN4res_u.resok4;
            ok.stateid.seqid = 1;
            // The text is exactly the twelve bytes of a stateid's opaque part; its terminating
            // zero is not copied.
            std::memcpy(ok.stateid.other, "open-state-1", NFS4_OTHER_SIZE);
            ok.delegation.delegation_type = OPEN_DELEGATE_NONE;
            break;
        }
        case OP_OPEN_CONFIRM: {
            stateid4 &s = u.opopen_confirm.OPEN_CONFIRM4res_u.resok4.open_stateid;
            s = a.nfs_argop4_u.opopen_confirm.open_stateid;
            // Confirming raises the stateid's sequence, so the 1 from OPEN's reply comes back as
            // 2.
            ++s.seqid;
            break;
        }
        case OP_CLOSE:
            u.opclose.CLOSE4res_u.open_stateid = a.nfs_argop4_u.opclose.open_stateid;
            break;
        case OP_EXCHANGE_ID: {
            EXCHANGE_ID4resok &ok = u.opexchange_id.EXCHANGE_ID4res_u.eir_resok4;
            ok.eir_clientid = 0x1122334455667788ull;
            ok.eir_sequenceid = 1;
            ok.eir_state_protect.spr_how = SP4_NONE;
            break;
        }
        case OP_CREATE_SESSION: {
            CREATE_SESSION4resok &ok = u.opcreate_session.CREATE_SESSION4res_u.csr_resok4;
            std::string id = sized("session-" + std::to_string(++session_counter),
                                   NFS4_SESSIONID_SIZE);
            std::memcpy(ok.csr_sessionid, id.data(), NFS4_SESSIONID_SIZE);
            ok.csr_sequence = a.nfs_argop4_u.opcreate_session.csa_sequence;
            ok.csr_fore_chan_attrs = a.nfs_argop4_u.opcreate_session.csa_fore_chan_attrs;
            ok.csr_back_chan_attrs = a.nfs_argop4_u.opcreate_session.csa_back_chan_attrs;
            break;
        }
        case OP_SETCLIENTID: {
            SETCLIENTID4resok &ok = u.opsetclientid.SETCLIENTID4res_u.resok4;
            ok.clientid = 0x0A0B0C0D01020304ull;
            std::memcpy(ok.setclientid_confirm, "confirm!", NFS4_VERIFIER_SIZE);
            break;
        }
        default:
            break;
        }
    }
    res.resarray.resarray_len = n;
    res.resarray.resarray_val = ops.data();
}

// Sets the overall status and the failing operation's own status, then cuts the count behind it.
// In "SEQUENCE RECLAIM_COMPLETE", fail_at(1, st) keeps SEQUENCE's success and sends both results.
// With an index past the end only the overall status changes.
void Reply::fail_at(uint32_t at, nfsstat4 status)
{
    res.status = status;
    if (at < ops.size()) {
        // Every result starts with its status.
        std::memcpy(&ops[at].nfs_resop4_u, &status, sizeof status);
        res.resarray.resarray_len = at + 1;
    }
}

// n is decremented only when the operation matches, so it counts matches and not positions. In
// "PUTFH GETATTR OPEN GETFH GETATTR", GETATTR with n = 1 gives index 4. It searches all of ops,
// including results that fail_at() has cut from the count.
int Reply::find(nfs_opnum4 op, int n) const
{
    for (size_t i = 0; i < ops.size(); ++i)
        if (ops[i].resop == op && n-- == 0)
            return static_cast<int>(i);
    return -1;
}

// An operation the request lacks falls back to the first result, so a script should ask only for
// operations it knows were sent.
nfs_resop4 &Reply::at(nfs_opnum4 op, int n)
{
    int i = find(op, n);
    return ops[i < 0 ? 0 : static_cast<size_t>(i)];
}

std::string Call::ops() const
{
    std::string s;
    for (uint32_t i = 0; i < args->argarray.argarray_len; ++i) {
        if (i)
            s += ' ';
        s += op_name(args->argarray.argarray_val[i].argop);
    }
    return s;
}

// Returns a pointer into the recorded copy, valid until the Script is cleared or destroyed, or
// null when there is no such operation. Tests that dereference it directly first need to know the
// operation was sent.
const nfs_argop4 *Call::find(nfs_opnum4 op, int n) const
{
    for (uint32_t i = 0; i < args->argarray.argarray_len; ++i)
        if (args->argarray.argarray_val[i].argop == op && n-- == 0)
            return &args->argarray.argarray_val[i];
    return nullptr;
}

Script::Script()
{
    Active = this;
}

Script::~Script()
{
    clear();
    Active = nullptr;
}

// Frees the recorded requests, which ends the life of pointers that Call::find() returned. Replies
// still queued stay and will answer later calls.
void Script::clear()
{
    for (Call &c : calls)
        __qjmo_xdr_free_pointer(reinterpret_cast<xdrproc_t>(xdr_COMPOUND4args), c.args);
    calls.clear();
}

std::vector<std::string> Script::sent() const
{
    std::vector<std::string> out;
    for (const Call &c : calls)
        out.push_back(c.ops());
    return out;
}

// Records the request, builds the default reply, lets the next queued script change it, then sends
// the reply through its XDR routine. Neither the request nor the reply shares memory with the
// caller, so a test can inspect a call after the caller has freed its arguments.
errinfo *Script::answer(nfs_conn *, COMPOUND4args *args, COMPOUND4res *result)
{
    // What goes on the wire must encode.
    auto *copy = static_cast<COMPOUND4args *>(
        __qjmo_xdr_dup(reinterpret_cast<xdrproc_t>(xdr_COMPOUND4args), args,
                       sizeof(COMPOUND4args)));
    if (!copy)
        return err_set(ERR_TYPE_RPC, RPC_CANTENCODEARGS);
    // Recorded before any script runs, so calls that end in a failure show up in sent() too. From
    // here the copy belongs to calls and is freed by clear().
    calls.push_back(Call{copy->minorversion, copy});
    Reply reply(*copy);
    if (!queue_.empty()) {
        // Moved out before the pop, which destroys the queue's own element.
        Script_fn fn = std::move(queue_.front());
        queue_.pop_front();
        fn(*copy, reply);
    }
    // The failure below NFS returns without touching *result.
    if (reply.rpc_error)
        return err_set(ERR_TYPE_RPC, RPC_TIMEDOUT);
    auto *decoded = static_cast<COMPOUND4res *>(
        __qjmo_xdr_dup(reinterpret_cast<xdrproc_t>(xdr_COMPOUND4res), &reply.res,
                       sizeof(COMPOUND4res)));
    if (!decoded)
        return err_set(ERR_TYPE_RPC, RPC_CANTDECODERES);
    *result = *decoded;
    // Only the outer record is freed. The assignment above was shallow, so the decoded arrays and
    // strings now belong to the caller's result.
    std::free(decoded);
    return nullptr;
}

// An error code holds its type in the ten-thousands and the errno in its last three digits:
// ERR_TYPE_SYSTEM * 10000 + 5 gives 5.
int sys_errno(const errinfo *err)
{
    if (!err || err->code / 10000 != ERR_TYPE_SYSTEM)
        return -1;
    return err->code % 1000;
}

// Sets just size, mtime and its nanoseconds, to 0, 2000 and 2. The time that checked() looks at is
// left alone, so calling this does not count as a check.
void Node::hold_default_attrs()
{
    const Attrs a;
    node.attr4.attrs.size = a.size;
    node.attr4.attrs.mtime_sec = a.mtime;
    node.attr4.attrs.mtime_nsec = a.mtime_ns;
}

Fixture::Fixture(uint32_t minor)
{
    pauses().clear();
    // Starts from the controls in force, so only the sleep is replaced and the others keep
    // working. The previous set goes to saved_ for the destructor.
    qj_test_controls c = qj_test_controls_in_force();
    c.sleep = [](int ms) { pauses().push_back(ms); };
    saved_ = qj_test_control(&c);
    conn = nfs_conn_create();
    conn->host = strdup("server");
    create_nfsclient(&conn->v4_client);
    conn->v4_client->minor_version = minor;
    conn->v4_client->client_id = 0x5555;
    // Sixteen bytes, exactly a session id. With slot_seqid at 10, a test can tell a continued slot
    // (11) from a reset one (1).
    std::memcpy(conn->v4_client->session_id, "the-session-0001", NFS4_SESSIONID_SIZE);
    conn->v4_client->slot_seqid = 10;
    dir.conn = conn;
    dir.handle = "fh:dir";
    file.conn = conn;
    file.path = "/dir/file";
    file.handle = "fh:file";
}

// The identity record goes first and its pointer is cleared, so the connection is destroyed
// without a dangling one. A test that drops the record itself puts a new one back before this
// runs.
Fixture::~Fixture()
{
    destroy_nfsclient(conn->v4_client);
    conn->v4_client = nullptr;
    nfs_conn_destroy(conn);
    qj_test_control(&saved_);
}

// Static because the sleep hook captures nothing and has no Fixture to reach. All fixtures share
// the list, and the constructor empties it.
std::vector<int> &Fixture::pauses()
{
    static std::vector<int> p;
    return p;
}

}  // namespace v4double

// The driver double: the script's answer while one lives, else the driver's
// own attempts.
errinfo *nfs_rpc_retry_call_v4(nfs_conn *conn, uint32_t procedure, void *args, void *result)
{
    // The procedure number decides what the untyped arguments are, so the casts hold only for
    // COMPOUND. Other procedures go to the driver's attempts even while a Script lives.
    if (v4double::Active && procedure == NFSPROC4_COMPOUND)
        return v4double::Active->answer(conn, static_cast<COMPOUND4args *>(args),
                                        static_cast<COMPOUND4res *>(result));
    return nfs_rpc_attempts(conn, procedure, args, result, nfs_clnt_create_v4, nfs_compound_call,
                            nfs_clnt_reconnect_v4);
}
