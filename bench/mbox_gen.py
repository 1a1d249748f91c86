# Writes a mailbox for mbox_bench, the same for the same arguments.
#
#   python3 mbox_gen.py OUT SIZE_MIB [--crlf] [--deleted PERCENT]
#   python3 mbox_gen.py OUT SIZE_MIB --one-line
#
# Mostly text messages of 5 to 50 KiB with lines of up to 76 characters; one
# message in 400 carries a base64 attachment of 5 to 20 MiB; PERCENT of the
# messages (default 10) are marked deleted (X-Mozilla-Status: 0009). Bodies
# hold quoted ">From " lines, as a mail program writes them. --one-line
# writes one message whose body is a single line of SIZE_MIB MiB.
import argparse
import base64
import random

p = argparse.ArgumentParser()
p.add_argument("out")
p.add_argument("mib", type=int)
p.add_argument("--crlf", action="store_true")
p.add_argument("--deleted", type=int, default=10)
p.add_argument("--one-line", action="store_true")
a = p.parse_args()
eol = b"\r\n" if a.crlf else b"\n"
rng = random.Random(2024)
target = a.mib << 20

with open(a.out, "wb") as out:
    if a.one_line:
        out.write(b"From a@b Sat Jan  1 00:00:00 2000\nSubject: one line\n\n")
        chunk = b"x" * (1 << 20)
        for _ in range(a.mib):
            out.write(chunk)
        raise SystemExit(0)

    words = ["".join(rng.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(1, 10))).encode()
             for _ in range(2000)]

    def text_line():
        line, n = [], 0
        while n < 60:
            w = rng.choice(words)
            line.append(w)
            n += len(w) + 1
        return b" ".join(line)[:76]

    # Bodies and attachments made once and reused: the writing is what counts.
    bodies = []
    for _ in range(300):
        lines, size = [], rng.randint(5 << 10, 50 << 10)
        n = 0
        while n < size:
            r = rng.random()
            line = b">From someone quoted" if r < 0.01 else b"" if r < 0.06 else text_line()
            lines.append(line)
            n += len(line) + len(eol)
        bodies.append(eol.join(lines) + eol)
    attachments = []
    for _ in range(6):
        raw = rng.randbytes(rng.randint(5 << 20, 20 << 20) * 3 // 4)
        enc = base64.b64encode(raw)
        attachments.append(eol.join(enc[i:i + 76] for i in range(0, len(enc), 76)) + eol)

    written, i = 0, 0
    while written < target:
        deleted = rng.randrange(100) < a.deleted
        head = [
            b"From user%d@example.com Sat Jan  1 00:00:00 2000" % i,
            b"From: User %d <user%d@example.com>" % (i, i),
            b"To: someone@example.com",
            b"Subject: Message number %d" % i,
            b"Date: Sat, 1 Jan 2000 00:00:00 +0000",
            b"X-Mozilla-Status: " + (b"0009" if deleted else b"0001"),
            b"X-Mozilla-Status2: 00000000",
            b"MIME-Version: 1.0",
        ]
        parts = [eol.join(head) + eol]
        if rng.randrange(400) == 0:
            parts.append(b'Content-Type: multipart/mixed; boundary="b"' + eol + eol + b"--b" + eol +
                         b"Content-Type: text/plain" + eol + eol)
            parts.append(rng.choice(bodies))
            parts.append(b"--b" + eol + b"Content-Type: application/octet-stream" + eol +
                         b"Content-Transfer-Encoding: base64" + eol + eol)
            parts.append(rng.choice(attachments))
            parts.append(b"--b--" + eol)
        else:
            parts.append(b"Content-Type: text/plain" + eol + eol)
            parts.append(rng.choice(bodies))
        parts.append(eol)
        for part in parts:
            out.write(part)
            written += len(part)
        i += 1
