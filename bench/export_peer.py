# The yardstick of export_bench in eml mode: Python's mailbox module reading
# every mailbox of a profile's mail stores and writing one file per message
# not marked deleted, and copying the maildir messages not trashed (times
# kept), then flushing the file system, as the export does.
#
#   python3 export_peer.py PROFILE OUTDIR
import mailbox
import os
import shutil
import sys

from mbox_peer import is_deleted

profile, outdir = sys.argv[1:3]
kept = deleted = 0


def mbox_to_eml(src, dst):
    global kept, deleted
    os.makedirs(dst)
    box = mailbox.mbox(src, create=False)
    n = 0
    for key in box.iterkeys():
        data = box.get_bytes(key)
        if is_deleted(data):
            deleted += 1
            continue
        n += 1
        with open(os.path.join(dst, "%06d.eml" % n), "wb") as f:
            f.write(data)
    kept += n


for store in ("ImapMail", "Mail"):
    root = os.path.join(profile, store)
    for dirpath, dirnames, filenames in os.walk(root):
        rel = os.path.relpath(dirpath, root)
        out = os.path.join(outdir, store, rel)
        if os.path.basename(dirpath) in ("cur", "new"):
            os.makedirs(out, exist_ok=True)
            for name in sorted(filenames):
                if ":2," in name and "T" in name.split(":2,", 1)[1]:
                    deleted += 1
                    continue
                shutil.copy2(os.path.join(dirpath, name), os.path.join(out, name))
                kept += 1
            continue
        for name in filenames:
            if "." not in name[1:] and os.path.getsize(os.path.join(dirpath, name)) > 0:
                mbox_to_eml(os.path.join(dirpath, name), os.path.join(out, name))
os.sync()
print("%d kept, %d deleted" % (kept, deleted))
