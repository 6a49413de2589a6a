#!/bin/sh
# Stand-in for the backup client's snapshot helper programs, its remote
# execution program and the Sybase consistency-check program krixsybcheck;
# one script, called by the program's name (a link).
# Driven by files in SNAPHELPER_DIR (default: the link's directory):
#   calls.log         one line per call: name, then each argument in <>;
#                     then "env NAME=<value>" for RCMD, RUSER, RPASSWD and
#                     the ZVVDISK_* names
#   NAME.out          printed to standard output (markers, log lines)
#   NAME.exit         exit code (default 0)
#   NAME.signal       the program kills itself with this signal
#   NAME.sleep        seconds to sleep before answering
#   NAME.run          a hook the call sources after printing NAME.out (it sees
#                     the arguments as "$@", $dir and $me, and may exit itself);
#                     lvcreate.run and lvremove.run beside this script make and
#                     remove LVM snapshots as point-in-time copies
#   NAME.stdin        when it exists, receives the standard input (read to
#                     its end before anything else), as krixsybcheck is
#                     given its password
#   zvbsmd.failed     copied to the file named by -output
#   qvrsimd.socket    the stand-in server's control socket: qvrsnapck and
#                     qvrmm given a delete option (-d, as in -dy) remove the
#                     save sets their -S options name there, and exit 1 when
#                     one could not be removed (unless NAME.exit says how)
# qvrexec runs $RCMD with /bin/sh -c, as a remote shell would.
me=$(basename "$0")
dir=${SNAPHELPER_DIR:-$(dirname "$0")}
rec=$(mktemp "$dir/.call.XXXXXX")
{
    printf '%s' "$me"
    for a in "$@"; do printf ' <%s>' "$a"; done
    printf '\n'
    for n in RCMD RUSER RPASSWD ZVVDISK_HOSTNAME ZVVDISK_USERNAME ZVVDISK_PASSWORD ZVVDISK_PORT; do
        eval "v=\${$n+set}"
        if [ "$v" = set ]; then
            eval "printf 'env %s=<%s>\n' $n \"\$$n\""
        fi
    done
} >"$rec"
# One append per call: helpers running side by side never mix their lines.
cat "$rec" >>"$dir/calls.log"
rm -f "$rec"
# Only when asked: other callers may leave their standard input open.
[ -f "$dir/$me.stdin" ] && cat >"$dir/$me.stdin"
[ -f "$dir/$me.sleep" ] && sleep "$(cat "$dir/$me.sleep")"
[ -f "$dir/$me.out" ] && cat "$dir/$me.out"
# For the hooks: detaches loop device $1, which holds file $2, and is true
# once it no longer holds it. A device another process has open (any losetup
# scanning the devices) is only marked for detaching, and goes at its last
# close: waited for up to 10 s. By then the device may be another's.
detach_loop() {
    backing=/sys/block/${1##*/}/loop/backing_file whole=$(realpath "$2")
    losetup -d "$1" 2>/dev/null
    tries=0
    while [ "$(cat "$backing" 2>/dev/null)" = "$whole" ]; do
        [ "$tries" -ge 200 ] && return 1
        sleep 0.05
        tries=$((tries + 1))
    done
}
# shellcheck disable=SC1090
[ -f "$dir/$me.run" ] && . "$dir/$me.run"
if [ "$me" = zvbsmd ]; then
    while [ $# -gt 0 ]; do
        if [ "$1" = -output ] && [ $# -gt 1 ]; then
            [ -f "$dir/zvbsmd.failed" ] && cat "$dir/zvbsmd.failed" >"$2"
            shift
        fi
        shift
    done
fi
if [ -f "$dir/$me.signal" ]; then
    kill -s "$(cat "$dir/$me.signal")" $$
    sleep 5
fi
if [ "$me" = qvrexec ] && [ -n "${RCMD+set}" ]; then
    cmd=$RCMD
    unset RCMD RUSER RPASSWD
    PATH="$dir:$PATH" /bin/sh -c "$cmd"
    rc=$?
    [ -f "$dir/$me.exit" ] || exit $rc
fi
case $me in
    qvrsnapck) verb=snapck ;;
    qvrmm) verb=mm ;;
    *) verb= ;;
esac
if [ -n "$verb" ] && [ -f "$dir/qvrsimd.socket" ] && [ ! -f "$dir/$me.exit" ]; then
    # The server's programs talk to the server; the stand-in's own socket
    # stands for that conversation.
    timeout 60 perl -MIO::Socket::UNIX -e '
        my ($path, $verb, @args) = @ARGV;
        my ($delete, @ids);
        while (@args) {
            my $w = shift @args;
            if ($w =~ /^-[sScV]$/) {
                my $v = shift @args;
                push @ids, $v if $w eq "-S" && defined $v;
                next;
            }
            $delete = 1 if $w =~ /^-[A-Za-z]*d/;
        }
        exit 0 unless $delete && @ids;
        my $s = IO::Socket::UNIX->new(Type => SOCK_STREAM(), Peer => $path)
            or die "cannot reach the server at $path: $!\n";
        print $s "$verb $_\n" for @ids;
        shutdown($s, 1);
        my $ok = 0;
        while (my $line = <$s>) {
            if ($line =~ /^ok /) { $ok++; next }
            print STDERR $line;
        }
        # Every id answered ok, or the removal failed.
        exit($ok == @ids ? 0 : 1);' "$(cat "$dir/qvrsimd.socket")" "$verb" "$@"
    exit $?
fi
[ -f "$dir/$me.exit" ] && exit "$(cat "$dir/$me.exit")"
exit 0
