#!/bin/sh
# Stand-in for the dedup product's console tools (qvrdvcli, qvrdedvane,
# qvrdvagent_local) and the remote execution program qvrexec; one script,
# called by the tool's name (a link). Driven by files in DEDUPCLI_DIR
# (default: the link's directory):
#   calls.log     one line per call: name, then each argument in <>; then
#                 "env NAME=<value>" for HOME, RCMD, RUSER and RPASSWD
#   NAME.out      printed to standard output
#   NAME.err      printed to standard error
#   NAME.perlabel a printf format printed once for each "-N LABEL" argument
#                 with the label's key (up to "=") and a status: 3 when the
#                 key is a line of NAME.failkeys, else 0 (the node tool's
#                 per-backup result lines)
#   NAME.exit     exit code (default 0)
#   NAME.signal   the program kills itself with this signal
# qvrexec runs $RCMD with /bin/sh -c, as a remote shell would.
me=$(basename "$0")
dir=${DEDUPCLI_DIR:-$(dirname "$0")}
{
    printf '%s' "$me"
    for a in "$@"; do printf ' <%s>' "$a"; done
    printf '\n'
    for n in HOME RCMD RUSER RPASSWD; do
        eval "v=\${$n+set}"
        if [ "$v" = set ]; then
            eval "printf 'env %s=<%s>\n' $n \"\$$n\""
        fi
    done
} >>"$dir/calls.log"
[ -f "$dir/$me.out" ] && cat "$dir/$me.out"
[ -f "$dir/$me.err" ] && cat "$dir/$me.err" >&2
if [ -f "$dir/$me.perlabel" ]; then
    fmt=$(cat "$dir/$me.perlabel")
    prev=
    for a in "$@"; do
        if [ "$prev" = -N ]; then
            key=${a%%=*}
            st=0
            [ -f "$dir/$me.failkeys" ] && grep -qxF -- "$key" "$dir/$me.failkeys" && st=3
            printf "$fmt\n" "$key" "$st"
        fi
        prev=$a
    done
fi
if [ -f "$dir/$me.signal" ]; then
    kill -s "$(cat "$dir/$me.signal")" $$
    sleep 5
fi
if [ "$me" = qvrexec ] && [ -n "${RCMD+set}" ]; then
    unset RPASSWD RUSER
    /bin/sh -c "$RCMD"
    rc=$?
    [ -f "$dir/$me.exit" ] || exit $rc
fi
[ -f "$dir/$me.exit" ] && exit "$(cat "$dir/$me.exit")"
exit 0
