// The stand-in client execution daemon's remote-agent start and the console
// side of its session: a wizard script played, the envelopes recorded.
#include "testbed/qvrsimd/raexec.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "messages/errtype.h"
#include "messages/msgrec.h"
#include "rpc/lib/ssn/ssn_msg.h"
#include "rpc/lib/xdr/xdr.h"

namespace {

constexpr uint32_t kRequestMsg = 77, kReplyMsg = 1001, kAnswerMsg = 1002;
constexpr int kExitWaitMs = 20000;
constexpr int64_t kEnvelopeWaitSecs = 60;

std::string read_text(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            out.push_back(line);
    return out;
}

std::string first_word(const std::string &text)
{
    std::istringstream in(text);
    std::string w;
    in >> w;
    return w;
}

// The request "message type" = "disconnect" in its XDR form: the object, no
// meta list, one string attribute with one value.
std::string disconnect_request()
{
    std::string out;
    auto word = [&](uint32_t w) {
        for (int shift = 24; shift >= 0; shift -= 8)
            out.push_back(static_cast<char>((w >> shift) & 0xff));
    };
    auto text = [&](const std::string &s) {
        word(static_cast<uint32_t>(s.size()));
        out += s;
        out.append((4 - s.size() % 4) % 4, '\0');
    };
    word(1);  // the object
    word(0);  // no meta list
    word(1);  // an attribute node
    word(1);  // its attribute
    text("message type");
    word(6);
    word(1);  // a value node
    word(1);  // its value
    word(6);
    text("disconnect");
    word(0);  // no more values
    word(0);  // no more attributes
    return out;
}

struct Bytes {
    std::string data;
};

// The body as it stands, both ways: a body is a whole number of words.
bool_t raw_body(XDR *x, void *p)
{
    auto *b = static_cast<Bytes *>(p);
    if (x->x_op == XDR_ENCODE)
        return XDR_PUTBYTES(x, b->data.data(), static_cast<uint32_t>(b->data.size()));
    if (x->x_op == XDR_DECODE) {
        b->data.clear();
        char word[4];
        while (XDR_GETBYTES(x, word, 4))
            b->data.append(word, 4);
    }
    return TRUE;
}

std::string text_of(errinfo *err)
{
    std::string t = err && err->text ? err->text : "session error";
    err_free(err);
    std::replace(t.begin(), t.end(), '\n', ' ');
    return t;
}

int32_t kind_of(const std::string &body)
{
    if (body.size() < 4)
        return -1;
    const auto *u = reinterpret_cast<const unsigned char *>(body.data());
    return static_cast<int32_t>(static_cast<uint32_t>(u[0]) << 24 | u[1] << 16 | u[2] << 8 | u[3]);
}

struct Play {
    std::string dir;
    ssnchnl *channel = nullptr;
    int parts = 0;
    int stop_after = 0;
    std::ofstream log;

    // Sends one request and records its envelopes; empty, or why it failed.
    std::string exchange(const std::string &label, const std::string &body)
    {
        Bytes out{body};
        if (errinfo *e = channel->ops->sendmsg(channel, kRequestMsg, SSNCHNL_NOREPLY, &out,
                                               raw_body))
            return "sending " + label + ": " + text_of(e);
        for (int k = 1;; ++k) {
            Bytes in;
            ssnchnl_reqtype type{};
            if (errinfo *e = channel->ops->getmsg(channel, kReplyMsg, &type, &in, raw_body))
                return "no reply to " + label + ": " + text_of(e);
            // A session that ended gives no body at all.
            if (in.data.size() < 4)
                return "no reply to " + label + ": the session ended";
            const std::string file = dir + "/" + label + ".reply." + std::to_string(k);
            std::ofstream(file, std::ios::binary) << in.data;
            const int32_t kind = kind_of(in.data);
            log << label << " " << k << " " << kind << " " << in.data.size() << "\n";
            log.flush();
            if (kind != 2)
                return "";
            ++parts;
            bool_t stop = stop_after > 0 && parts >= stop_after;
            if (errinfo *e = channel->ops->sendmsg(channel, kAnswerMsg, SSNCHNL_NOREPLY, &stop,
                                                   reinterpret_cast<xdrproc_t>(__qjmo_xdr_bool)))
                return "answering " + label + ": " + text_of(e);
        }
    }
};

std::string wait_status(pid_t pid)
{
    int st = 0;
    for (int waited = 0; waited < kExitWaitMs; waited += 10) {
        if (waitpid(pid, &st, WNOHANG) == pid)
            return WIFEXITED(st) ? "exit " + std::to_string(WEXITSTATUS(st))
                                 : "signal " + std::to_string(WTERMSIG(st));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, &st, 0);
    return "signal " + std::to_string(SIGKILL) + " (killed after 20 s)";
}

}  // namespace

std::string qvrsimd_raexec_play(const std::string &statedir, const std::string &name)
{
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
        return "bad name";
    Play play;
    play.dir = statedir + "/" + QVRSIMD_RAEXEC_DIR + "/" + name;
    const std::vector<std::string> command = lines_of(read_text(play.dir + "/command"));
    if (command.empty())
        return "no command";
    const std::string key = first_word(read_text(play.dir + "/key"));
    const std::string iv = first_word(read_text(play.dir + "/iv"));
    play.stop_after = std::atoi(first_word(read_text(play.dir + "/stop")).c_str());
    std::vector<std::string> requests;
    if (DIR *d = opendir(play.dir.c_str())) {
        while (const dirent *e = readdir(d)) {
            const std::string n = e->d_name;
            if (n.size() > 4 && n.compare(n.size() - 4, 4, ".req") == 0)
                requests.push_back(n.substr(0, n.size() - 4));
        }
        closedir(d);
    }
    std::sort(requests.begin(), requests.end());

    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        return "no socket pair";
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "CVN_ENCRYPT_KEY=" + key,
                                    "CVN_ENCRYPT_IV=" + iv};
    for (const std::string &line : lines_of(read_text(play.dir + "/env")))
        env.push_back(line);
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return "no fork";
    }
    if (pid == 0) {
        // The agent's end, kept across the exec, under a number of its own.
        const int fd = dup(fds[1]);
        env.push_back("QVR_STD_MSG_FD=" + std::to_string(fd) + ":-1:-1");
        std::vector<char *> argv;
        for (const std::string &a : command)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        std::vector<char *> envp;
        for (std::string &e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        const int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        const int out = open((play.dir + "/agent.out").c_str(),
                             O_CREAT | O_WRONLY | O_TRUNC | O_NOFOLLOW, 0600);
        dup2(out, 1);
        dup2(out, 2);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    close(fds[1]);
    play.log.open(play.dir + "/raexec.log", std::ios::trunc);
    play.channel = create_msgssn_fd(fds[0], -1, -1);
    std::string why;
    if (!play.channel) {
        close(fds[0]);
        why = "no session";
    } else {
        timeval limit{kEnvelopeWaitSecs, 0};
        err_free(play.channel->ops->ssncontrol(play.channel, SSN_CTL_SET_TIMEOUT, &limit));
        for (const std::string &r : requests) {
            why = play.exchange(r, read_text(play.dir + "/" + r + ".req"));
            if (!why.empty())
                break;
        }
        if (why.empty())
            why = play.exchange("disconnect", disconnect_request());
        play.channel->ops->ssndestroy(play.channel);
    }
    std::ofstream(play.dir + "/exit") << wait_status(pid) << "\n";
    return why;
}
