# The yardstick of mbox_bench: Python's mailbox module reading the same
# mailbox and writing the messages that are not marked deleted, either into
# one mbox or one file per message.
#
#   python3 mbox_peer.py mbox|eml MAILBOX OUTDIR
import mailbox
import os
import re
import sys

status = re.compile(rb"^X-Mozilla-Status:[ \t]*([0-9A-Fa-f]+)[ \t\r]*$", re.M)


def is_deleted(data):
    """True when the message's header block marks it deleted (bit 8 of X-Mozilla-Status)."""
    end = data.find(b"\n\n")
    m = status.search(data, 0, end if end >= 0 else len(data))
    return bool(m and int(m.group(1), 16) & 8)


def main(mode, src, outdir):
    box = mailbox.mbox(src, create=False)
    if mode == "mbox":
        out = mailbox.mbox(os.path.join(outdir, "out.mbox"))
        out.lock()
    else:
        os.mkdir(os.path.join(outdir, "out"))
    kept = deleted = 0
    for key in box.iterkeys():
        data = box.get_bytes(key)
        if is_deleted(data):
            deleted += 1
            continue
        kept += 1
        if mode == "mbox":
            out.add(box.get_message(key))
        else:
            with open(os.path.join(outdir, "out", "%06d.eml" % kept), "wb") as f:
                f.write(data)
    if mode == "mbox":
        out.flush()
        out.unlock()
    print("%d kept, %d deleted" % (kept, deleted))


if __name__ == "__main__":
    main(*sys.argv[1:4])
