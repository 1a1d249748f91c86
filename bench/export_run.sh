#!/bin/bash
# The export benchmark at the level of the run, by hand:
#
#   bench/export_run.sh BUILD_DIR WORK_DIR [SIZE_MIB] [MAILDIR_MESSAGES] [RUNS]
#
# Builds once, in WORK_DIR/profile, a profile whose mail is an IMAP INBOX of
# SIZE_MIB MiB (LF, one message in ten marked deleted), a local folder of
# half that size with CR LF line ends, and an old account kept in a maildir
# folder of MAILDIR_MESSAGES small messages (defaults 1024 and 20000). Then
# compares with farm-bench (median of RUNS, default 3, paired runs):
#   export mbox   against  cp -r of ImapMail and Mail, then sync -f
#   export both   against  the same copy
#   export eml    against  bench/export_peer.py (Python's mailbox module)
#   measure       (the walk the export window makes when it opens)
# Every export writes a new folder under WORK_DIR/out, removed after each
# comparison. Warm-cache figures: the inputs stay in the page cache.
set -euo pipefail
build=$1 work=$2 size=${3:-1024} messages=${4:-20000} runs=${5:-3}
here=$(cd "$(dirname "$0")" && pwd)
bench=$build/bench/export_bench
profile=$work/profile
out=$work/out

if [ ! -f "$profile/prefs.js" ]; then
    mkdir -p "$profile/ImapMail/imap.bench" "$profile/Mail/Local Folders" "$profile/Mail/pop.maildir"
    cat > "$profile/prefs.js" <<'PREFS'
user_pref("mail.server.server1.directory-rel", "[ProfD]ImapMail/imap.bench");
user_pref("mail.server.server1.name", "Bench");
user_pref("mail.server.server1.type", "imap");
user_pref("mail.server.server2.directory-rel", "[ProfD]Mail/Local Folders");
user_pref("mail.server.server2.type", "none");
user_pref("mail.server.server3.directory-rel", "[ProfD]Mail/pop.maildir");
user_pref("mail.server.server3.type", "pop3");
PREFS
    python3 "$here/mbox_gen.py" "$profile/ImapMail/imap.bench/INBOX" "$size"
    : > "$profile/ImapMail/imap.bench/INBOX.msf"
    python3 "$here/mbox_gen.py" "$profile/Mail/Local Folders/Archivio" $((size / 2)) --crlf
    : > "$profile/Mail/Local Folders/Archivio.msf"
    python3 - "$profile/Mail/pop.maildir/Inbox" "$messages" <<'PY'
import os, random, sys
root, n = sys.argv[1], int(sys.argv[2])
rng = random.Random(7)
for d in ("cur", "new", "tmp"):
    os.makedirs(os.path.join(root, d))
line = b"abcdefghij klmnopqrst uvwxyz 0123456789 " * 2 + b"\n"
for i in range(n):
    d = "new" if i % 20 == 0 else "cur"
    flags = "" if d == "new" else (":2,ST" if i % 10 == 1 else ":2,S")
    body = line * rng.randint(20, 400)
    with open(os.path.join(root, d, "%d.M%dP1.host%s" % (1600000000 + i, i, flags)), "wb") as f:
        f.write(b"From: a@b\nSubject: message %d\n\n" % i + body)
PY
fi
cat "$profile/ImapMail/imap.bench/INBOX" "$profile/Mail/Local Folders/Archivio" > /dev/null
mkdir -p "$out"

compare() {
    local label=$1; shift
    echo "== $label"
    rm -rf "$out"/*
    farm-bench -n "$runs" --warmup 1 --timeout 3000 "$@"
    rm -rf "$out"/*
}

compare "export mbox vs cp -r + sync" --vs "sh -c 'd=\$(mktemp -d $out/cp.XXXX) && cp -r $profile/ImapMail $profile/Mail \$d && sync -f \$d'" \
    -- "$bench" mbox "$profile" "$out"
compare "export both vs cp -r + sync" --vs "sh -c 'd=\$(mktemp -d $out/cp.XXXX) && cp -r $profile/ImapMail $profile/Mail \$d && sync -f \$d'" \
    -- "$bench" both "$profile" "$out"
compare "export eml vs Python's mailbox" --vs "sh -c 'd=\$(mktemp -d $out/py.XXXX) && python3 $here/export_peer.py $profile \$d'" \
    -- "$bench" eml "$profile" "$out"
compare "measure" -- "$bench" measure "$profile" "$out"
"$bench" both "$profile" "$out"
rm -rf "$out"/*
