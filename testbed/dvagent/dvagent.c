/*
 * dvagent: a stand-in for the dedup product's backup agent, also run as
 * dvctl_test_server. Plain C on Debian's libtirpc: its control codec is
 * rpcgen's (testbed/rapxdr/dvctl.x) on libtirpc's record streams, its data
 * channel libtirpc's stdio streams.
 *
 *   dvagent --ctlcallip=IP --ctlcallport=PORT --stream=::IP:PORT
 *           --logfile=DIR/NAME [other options, recorded only]
 *   dvctl_test_server -c PORT -i IP -d PORT [-r] [-v LEVEL]
 *
 * State lives in the directory of --logfile (the current directory for the
 * second form): dvagent.log records argv, the environment and each message
 * (and "data trailing bytes" for any sent after the data channel's end);
 * stdio what descriptors 0 to 2 lead to ("FD TARGET" lines), cwd the
 * directory it runs in,
 * store/<sha256> holds the data of each file, index maps "name hash",
 * paths the backup paths seen. Rules from dvagent.rules there, one a line:
 *   version N          the version sent in the connect notification (1)
 *   exit CODE          exit with CODE before connecting
 *   connect none|control   connect to nothing, or only to the control port
 *   late SECONDS       wait before every check-backup reply
 *   errorreply CODE    answer check-backup requests with error CODE
 *   unknown            after the open, send a request of procedure 0x1ff
 *   send_init          after the open, send a 0x102 request
 *   longstring         after the open, post a log line of 70000 characters
 *   drop               close both connections after the INIT reply
 *   endcode CODE       exit code after DVCTL_CLOSE (0)
 *   getfileerror CODE  answer get-file requests with error CODE
 *   halt STATUS        the completion status of the halted notification (1)
 *   sametype           a recover answers in the section type the data came
 *                      in (store/<hash>.type), not as 0x0100 sections
 *   checkfileerror CODE   answer check-file requests with CODE in the reply
 *                      body, found and a hash id beside it
 *   initreply          answer check-backup, check-file, get-environment and
 *                      get-state requests with an INIT reply (0x102, a
 *                      4-byte body) to their sequence
 * A get-environment request is answered with the INIT request's entries.
 */
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/sha.h>
#include <stdarg.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <dvctl.h> /* rpcgen output, in the build tree */

extern char **environ;

static char Dir[4096] = ".";
static FILE *Log;
static int Version = 1, ExitCode = -1, Late = 0, Unknown = 0, SendInit = 0, LongString = 0, Drop = 0,
           EndCode = 0, ErrorReply = 0, GetFileError = 0, HaltStatus = 1, SameType = 0,
           InitReply = 0, CheckFileError = 0;
static dvctl_envlist_w InitEnv;
static int ConnectData = 1, ConnectCtl = 1;
static unsigned Seq = 0;
static int Halted = 0, InitSeen = 0;

static void logf_(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vfprintf(Log, fmt, ap);
    va_end(ap);
    fputc('\n', Log);
    fflush(Log);
}

static void read_rules(void)
{
    char path[4200], line[256];
    snprintf(path, sizeof path, "%s/dvagent.rules", Dir);
    FILE *f = fopen(path, "r");
    if (!f)
        return;
    while (fgets(line, sizeof line, f)) {
        char word[64] = "", arg[64] = "";
        if (sscanf(line, "%63s %63s", word, arg) < 1)
            continue;
        if (!strcmp(word, "version")) Version = atoi(arg);
        else if (!strcmp(word, "exit")) ExitCode = atoi(arg);
        else if (!strcmp(word, "late")) Late = atoi(arg);
        else if (!strcmp(word, "unknown")) Unknown = 1;
        else if (!strcmp(word, "send_init")) SendInit = 1;
        else if (!strcmp(word, "longstring")) LongString = 1;
        else if (!strcmp(word, "drop")) Drop = 1;
        else if (!strcmp(word, "endcode")) EndCode = atoi(arg);
        else if (!strcmp(word, "errorreply")) ErrorReply = atoi(arg);
        else if (!strcmp(word, "getfileerror")) GetFileError = atoi(arg);
        else if (!strcmp(word, "halt")) HaltStatus = atoi(arg);
        else if (!strcmp(word, "sametype")) SameType = 1;
        else if (!strcmp(word, "initreply")) InitReply = 1;
        else if (!strcmp(word, "checkfileerror")) CheckFileError = atoi(arg);
        else if (!strcmp(word, "connect")) {
            ConnectData = 0;
            ConnectCtl = !strcmp(arg, "control");
        }
    }
    fclose(f);
}

static int dial(const char *ip, int port)
{
    struct sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_port = htons((unsigned short)port);
    if (inet_pton(AF_INET, ip, &a.sin_addr) != 1)
        return -1;
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0 || connect(fd, (struct sockaddr *)&a, sizeof a) != 0)
        return -1;
    return fd;
}

static int rd(void *h, void *buf, int n)
{
    ssize_t r = read(*(int *)h, buf, (size_t)n);
    return r <= 0 ? -1 : (int)r;
}
static int wr(void *h, void *buf, int n)
{
    ssize_t r = write(*(int *)h, buf, (size_t)n);
    return r < 0 ? -1 : (int)r;
}

static int CtlFd = -1;
static XDR Ctl;

static int send_msg(int proc, int type, unsigned reply_seq, int error, xdrproc_t body_proc, void *body)
{
    dvctl_header_w h;
    memset(&h, 0, sizeof h);
    h.procedure = proc;
    h.sequence = ++Seq;
    h.timestamp = (u_int)time(NULL);
    h.type = type;
    h.reply_sequence = reply_seq;
    h.error = error;
    Ctl.x_op = XDR_ENCODE;
    int ok = xdr_dvctl_header_w(&Ctl, &h) && (!body_proc || body_proc(&Ctl, body, 0));
    ok = xdrrec_endofrecord(&Ctl, TRUE) && ok;
    return ok ? 0 : -1;
}

static void reply_error(const dvctl_header_w *req, int error)
{
    error_rep_w r = {error};
    send_msg(req->procedure, 1, req->sequence, error, error ? NULL : (xdrproc_t)xdr_error_rep_w, &r);
}

/* Waits for the reply to our own request and logs its error. */
static void await_reply(unsigned seq)
{
    for (;;) {
        dvctl_header_w h;
        Ctl.x_op = XDR_DECODE;
        if (!xdrrec_skiprecord(&Ctl))
            return;
        if (!xdr_dvctl_header_w(&Ctl, &h))
            return;
        if (h.type == 1 && h.reply_sequence == seq) {
            logf_("reply 0x%x error %d", h.procedure, h.error);
            return;
        }
    }
}

static void hexstr(const unsigned char *d, int n, char *out)
{
    for (int i = 0; i < n; ++i)
        sprintf(out + 2 * i, "%02x", d[i]);
}

static int known_hash(const char *name, char *hash)
{
    char path[4200], line[5000];
    snprintf(path, sizeof path, "%s/index", Dir);
    FILE *f = fopen(path, "r");
    int found = 0;
    while (f && fgets(line, sizeof line, f)) {
        char n[4096], h[80];
        if (sscanf(line, "%4095s %79s", n, h) == 2 && !strcmp(n, name)) {
            strcpy(hash, h);
            found = 1;
        }
    }
    if (f)
        fclose(f);
    return found;
}

static int path_seen(const char *p)
{
    char path[4200], line[5000];
    snprintf(path, sizeof path, "%s/paths", Dir);
    FILE *f = fopen(path, "r");
    int found = 0;
    while (f && fgets(line, sizeof line, f)) {
        line[strcspn(line, "\n")] = 0;
        if (!strcmp(line, p))
            found = 1;
    }
    if (f)
        fclose(f);
    f = fopen(path, "a");
    if (f) {
        fprintf(f, "%s\n", p);
        fclose(f);
    }
    return found;
}

/* The data channel: one save file at a time until the more flag is false. */
static XDR Din, Dout;
static int data_one(void)
{
    bool_t more;
    u_int magic, ck;
    if (!xdr_bool(&Din, &more))
        return 0;
    if (!more) {
        /* Whatever the client sent before its end is here by now. */
        int fd = fileno((FILE *)Din.x_private);
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        if (getc((FILE *)Din.x_private) != EOF)
            logf_("data trailing bytes");
        return 0;
    }
    saverec3 rec;
    memset(&rec, 0, sizeof rec);
    if (!xdr_u_int(&Din, &magic) || !xdr_u_int(&Din, &ck))
        return 0;
    if (magic == 0x03175803u) {
        if (!xdr_saverec3(&Din, &rec))
            return 0;
    } else if (magic == 0x03175800u) {
        u_int id, size, t;
        if (!xdr_u_int(&Din, &id) || !xdr_u_int(&Din, &size) || !xdr_u_int(&Din, &t) ||
            !xdr_u_int(&Din, &rec.sr_appid) || !xdr_osaverec(&Din, &rec.tail))
            return 0;
        rec.sr_id = id; rec.sr_size = size; rec.sr_savetime = t;
    } else {
        logf_("data bad magic 0x%x", magic);
        return 0;
    }
    size_t cap = 1 << 16, len = 0;
    char *data = malloc(cap), hashid[256] = "";
    u_int data_type = 0x0100;
    for (;;) {
        u_int tv, n;
        if (!xdr_u_int(&Din, &tv) || !xdr_u_int(&Din, &n))
            return 0;
        if (tv < 0x100) {
            u_int sum;
            if (!xdr_u_int(&Din, &sum))
                return 0;
            break;
        }
        u_int padded = (n + 3) & ~3u;
        if (padded > (1u << 28))
            return 0;
        char *body = malloc(padded ? padded : 1);
        if (!xdr_opaque(&Din, body, padded))
            return 0;
        if (tv == 0x7300) {
            snprintf(hashid, sizeof hashid, "%.*s", (int)n, body);
        } else {
            while (len + n > cap)
                data = realloc(data, cap *= 2);
            memcpy(data + len, body, n);
            len += n;
            data_type = tv;
        }
        logf_("data section 0x%x %u", tv, n);
        free(body);
    }
    rec.tail.sr_catype = rec.tail.sr_catype;
    u_int m3 = 0x03175803u, zero = 0, term[2] = {0, 0};
    bool_t t = TRUE;
    if (!xdr_bool(&Dout, &t) || !xdr_u_int(&Dout, &m3) || !xdr_u_int(&Dout, &ck) || !xdr_saverec3(&Dout, &rec))
        return 0;
    char path[4400];
    if (hashid[0]) {
        /* Recover by hash id: the stored data as 0x0100 sections. */
        logf_("recover %s", hashid);
        snprintf(path, sizeof path, "%s/store/%s", Dir, hashid);
        u_int stored_type = 0x0100;
        char tpath[4500];
        snprintf(tpath, sizeof tpath, "%s.type", path);
        FILE *tf = SameType ? fopen(tpath, "r") : NULL;
        if (tf) {
            if (fscanf(tf, "%x", &stored_type) != 1)
                stored_type = 0x0100;
            fclose(tf);
        }
        FILE *f = fopen(path, "rb");
        char piece[8192];
        size_t got;
        while (f && (got = fread(piece, 1, sizeof piece, f)) > 0) {
            u_int tv = stored_type, n = (u_int)got;
            if (!xdr_u_int(&Dout, &tv) || !xdr_u_int(&Dout, &n) || !xdr_opaque(&Dout, piece, n))
                return 0;
        }
        if (f)
            fclose(f);
    } else {
        unsigned char d[SHA256_DIGEST_LENGTH];
        SHA256((const unsigned char *)data, len, d);
        hexstr(d, SHA256_DIGEST_LENGTH, hashid);
        snprintf(path, sizeof path, "%s/store/%s", Dir, hashid);
        FILE *f = fopen(path, "wb");
        if (f) {
            fwrite(data, 1, len, f);
            fclose(f);
        }
        char tpath[4500];
        snprintf(tpath, sizeof tpath, "%s.type", path);
        f = fopen(tpath, "w");
        if (f) {
            fprintf(f, "%x\n", data_type);
            fclose(f);
        }
        snprintf(path, sizeof path, "%s/index", Dir);
        f = fopen(path, "a");
        if (f) {
            fprintf(f, "%s %s\n", rec.tail.sr_filename ? rec.tail.sr_filename : "-", hashid);
            fclose(f);
        }
        logf_("stored %s %zu %s", rec.tail.sr_filename ? rec.tail.sr_filename : "-", len, hashid);
        u_int tv = 0x7300, n = (u_int)strlen(hashid);
        if (!xdr_u_int(&Dout, &tv) || !xdr_u_int(&Dout, &n) || !xdr_opaque(&Dout, hashid, n))
            return 0;
    }
    free(data);
    if (!xdr_u_int(&Dout, &term[0]) || !xdr_u_int(&Dout, &term[1]) || !xdr_u_int(&Dout, &zero))
        return 0;
    fflush((FILE *)Dout.x_private);
    xdr_free((xdrproc_t)xdr_saverec3, (char *)&rec);
    return 1;
}

static int control_one(void)
{
    dvctl_header_w h;
    Ctl.x_op = XDR_DECODE;
    if (!xdrrec_skiprecord(&Ctl) || !xdr_dvctl_header_w(&Ctl, &h))
        return 0;
    logf_("recv 0x%x seq %u", h.procedure, h.sequence);
    if (InitReply && (h.procedure == 0x101 || h.procedure == 0x103 || h.procedure == 0x105 ||
                      h.procedure == 0x108)) {
        error_rep_w r = {0};
        logf_("initreply 0x%x", h.procedure);
        send_msg(0x102, 1, h.sequence, 0, (xdrproc_t)xdr_error_rep_w, &r);
        return 1;
    }
    switch (h.procedure) {
    case 0x10B: {
        open_req_w r;
        if (!xdr_open_req_w(&Ctl, &r))
            return 0;
        logf_("open %u", r.vers);
        reply_error(&h, r.vers == 1 ? 0 : 19);
        if (r.vers == 1 && Unknown) {
            send_msg(0x1ff, 0, 0, 0, NULL, NULL);
            await_reply(Seq);
        }
        if (r.vers == 1 && SendInit) {
            init_req_w e;
            memset(&e, 0, sizeof e);
            send_msg(0x102, 0, 0, 0, (xdrproc_t)xdr_init_req_w, &e);
            await_reply(Seq);
        }
        if (r.vers == 1 && LongString) {
            logmsg_post_w m = {0, 0, malloc(70001)};
            memset(m.text, 'x', 70000);
            m.text[70000] = 0;
            send_msg(0x104, 0, 0, 0, (xdrproc_t)xdr_logmsg_post_w, &m);
            free(m.text);
        }
        return 1;
    }
    case 0x102: {
        init_req_w r;
        memset(&r, 0, sizeof r);
        if (!xdr_init_req_w(&Ctl, &r))
            return 0;
        for (u_int i = 0; i < r.env.dvctl_envlist_w_len; ++i)
            logf_("init %s=%s", r.env.dvctl_envlist_w_val[i].name, r.env.dvctl_envlist_w_val[i].value);
        reply_error(&h, 0);
        InitSeen = 1;
        InitEnv = r.env;
        if (Drop) {
            logf_("dropping");
            shutdown(CtlFd, SHUT_RDWR);
            exit(0);
        }
        logmsg_post_w m = {0, 7, "agent started"};
        send_msg(0x104, 0, 0, 0, (xdrproc_t)xdr_logmsg_post_w, &m);
        return 1;
    }
    case 0x103: {
        get_state_rep_w r = {0, 1, Halted ? 3 : InitSeen ? 2 : 1, Halted ? 1 : 0};
        send_msg(0x103, 1, h.sequence, 0, (xdrproc_t)xdr_get_state_rep_w, &r);
        return 1;
    }
    case 0x101: {
        check_backup_req_w r = {NULL};
        if (!xdr_check_backup_req_w(&Ctl, &r))
            return 0;
        check_backup_rep_w rep = {0, path_seen(r.path)};
        logf_("checkbackup %s %d", r.path, rep.done_before);
        if (Late)
            sleep((unsigned)Late);
        if (ErrorReply) {
            send_msg(0x101, 1, h.sequence, ErrorReply, NULL, NULL);
            return 1;
        }
        send_msg(0x101, 1, h.sequence, 0, (xdrproc_t)xdr_check_backup_rep_w, &rep);
        return 1;
    }
    case 0x105: {
        checkfile_req_w r;
        memset(&r, 0, sizeof r);
        if (!xdr_checkfile_req_w(&Ctl, &r))
            return 0;
        char hash[80] = "";
        checkfile_rep_w rep = {0, known_hash(r.rec.tail.sr_filename, hash), hash};
        if (CheckFileError) {
            rep.error = CheckFileError;
            rep.found = 1;
            strcpy(hash, "0badc0de");
        }
        logf_("checkfile %s %d", r.rec.tail.sr_filename, rep.found);
        send_msg(0x105, 1, h.sequence, 0, (xdrproc_t)xdr_checkfile_rep_w, &rep);
        return 1;
    }
    case 0x106: {
        reply_error(&h, 0);
        notify_halted_w n = {0, 3, {0, NULL}};
        send_msg(0x109, 0, 0, 0, (xdrproc_t)xdr_notify_halted_w, &n);
        return 1;
    }
    case 0x107: {
        getfile_req_w r = {NULL, 0};
        if (!xdr_getfile_req_w(&Ctl, &r))
            return 0;
        logf_("getfile %s %u", r.name, r.number);
        reply_error(&h, GetFileError);
        xdr_free((xdrproc_t)xdr_getfile_req_w, (char *)&r);
        return 1;
    }
    case 0x108: {
        getenv_rep_w rep = {0, InitEnv};
        logf_("getenv %u", InitEnv.dvctl_envlist_w_len);
        send_msg(0x108, 1, h.sequence, 0, (xdrproc_t)xdr_getenv_rep_w, &rep);
        return 1;
    }
    case 0x10C:
        exit(EndCode);
    default:
        return 1;
    }
}

int main(int argc, char **argv)
{
    const char *ip = "127.0.0.1";
    int cport = -1, dport = -1;
    char *logfile = NULL;
    /* A peer that closed first makes a write fail, not end the agent by a
       signal: its exit is then reported like any other. */
    signal(SIGPIPE, SIG_IGN);
    for (int i = 1; i < argc; ++i) {
        if (!strncmp(argv[i], "--ctlcallip=", 12)) ip = argv[i] + 12;
        else if (!strncmp(argv[i], "--ctlcallport=", 14)) cport = atoi(argv[i] + 14);
        else if (!strncmp(argv[i], "--stream=::", 11)) {
            const char *colon = strrchr(argv[i], ':');
            dport = atoi(colon + 1);
        } else if (!strncmp(argv[i], "--logfile=", 10)) logfile = argv[i] + 10;
        else if (!strcmp(argv[i], "-c") && i + 1 < argc) cport = atoi(argv[++i]);
        else if (!strcmp(argv[i], "-d") && i + 1 < argc) dport = atoi(argv[++i]);
        else if (!strcmp(argv[i], "-i") && i + 1 < argc) ip = argv[++i];
    }
    if (logfile) {
        snprintf(Dir, sizeof Dir, "%s", logfile);
        char *slash = strrchr(Dir, '/');
        if (slash)
            *slash = 0;
    }
    char path[4200];
    snprintf(path, sizeof path, "%s/dvagent.log", Dir);
    Log = fopen(path, "a");
    if (!Log)
        return 157;
    snprintf(path, sizeof path, "%s/store", Dir);
    mkdir(path, 0700);
    for (int i = 0; i < argc; ++i)
        logf_("argv %s", argv[i]);
    for (char **e = environ; *e; ++e)
        logf_("env %s", *e);
    snprintf(path, sizeof path, "%s/stdio", Dir);
    FILE *std_fds = fopen(path, "w");
    for (int fd = 0; std_fds && fd < 3; ++fd) {
        char link[64], target[4096];
        snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        ssize_t n = readlink(link, target, sizeof target - 1);
        target[n < 0 ? 0 : n] = '\0';
        fprintf(std_fds, "%d %s\n", fd, target);
    }
    if (std_fds)
        fclose(std_fds);
    snprintf(path, sizeof path, "%s/cwd", Dir);
    FILE *cwd_file = fopen(path, "w");
    char cwd[4096];
    if (cwd_file) {
        fprintf(cwd_file, "%s\n", getcwd(cwd, sizeof cwd) ? cwd : "?");
        fclose(cwd_file);
    }
    read_rules();
    if (ExitCode >= 0)
        return ExitCode;
    if (!ConnectCtl) {
        pause();
        return 0;
    }
    CtlFd = dial(ip, cport);
    if (CtlFd < 0)
        return 158;
    xdrrec_create(&Ctl, 0, 0, (char *)&CtlFd, rd, wr);
    notify_connect_w c = {0, (u_short)Version, "stand-in"};
    send_msg(0x10A, 0, 0, 0, (xdrproc_t)xdr_notify_connect_w, &c);
    /* The control channel until INIT, then both. */
    while (!InitSeen)
        if (!control_one())
            return 164;
    if (ConnectData) {
        int dfd = dial(ip, dport);
        if (dfd < 0)
            return 158;
        FILE *in = fdopen(dfd, "rb"), *out = fdopen(dup(dfd), "wb");
        xdrstdio_create(&Din, in, XDR_DECODE);
        xdrstdio_create(&Dout, out, XDR_ENCODE);
        for (int more = 1; more;) {
            fd_set r;
            FD_ZERO(&r);
            FD_SET(CtlFd, &r);
            FD_SET(dfd, &r);
            if (select((CtlFd > dfd ? CtlFd : dfd) + 1, &r, NULL, NULL, NULL) < 0)
                return 164;
            if (FD_ISSET(CtlFd, &r) && !control_one())
                return 164;
            if (FD_ISSET(dfd, &r))
                more = data_one();
        }
        logf_("data end");
    }
    Halted = 1;
    dvctl_env_w env[2] = {{"De-Dup session id", "dv-4242"}, {"size", "123"}};
    notify_halted_w n = {0, HaltStatus, {2, env}};
    send_msg(0x109, 0, 0, 0, (xdrproc_t)xdr_notify_halted_w, &n);
    for (;;)
        if (!control_one())
            return EndCode;
}
