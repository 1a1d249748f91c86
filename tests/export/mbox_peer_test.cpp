// A generated mailbox of some tens of MiB split into an .mbox copy and
// message files, checked byte for byte and read back by a real peer:
// Python's mailbox module. A test of correctness, not of speed.
#include "export/export_state.h"
#include "export/mbox.h"
#include "support/test_support.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <random>

using namespace corvalent;
using namespace corvalent::test;
namespace fs = std::filesystem;

namespace {

constexpr const char* Python = "/usr/bin/python3";

// Python keeps a message without the empty line before the next
// separator; apart from that its bytes must be the message file's, with
// ">" before each line that begins with "From ", or with ">" and then
// "From " (the quoting of the copy, which the message file has not):
// header and body, every message whole.
constexpr const char* Lettore = R"PY(
import json, mailbox, os, re, sys
mb = mailbox.mbox(sys.argv[1], create=False)
files = sorted(os.listdir(sys.argv[2]))
out = {'count': len(mb), 'mismatch': []}
for k, f in zip(sorted(mb.keys()), files):
    with open(os.path.join(sys.argv[2], f), 'rb') as fh:
        e = fh.read()
    if e.endswith(b'\n\n') or e == b'\n':
        e = e[:-1]
    e = re.sub(rb'(?m)^(>*From )', rb'>\1', e)
    if mb.get_bytes(k) != e:
        out['mismatch'].append(f)
print(json.dumps(out))
)PY";

struct Messaggio {
    std::string separatore, contenuto;
    bool cancellato = false;
};

struct Casella {
    std::string byte;
    std::vector<Messaggio> messaggi;
};

// A mailbox as a mail program writes one: text messages of 5 to 50 KiB,
// now and then a base64 attachment of a few MiB, one message in ten marked
// deleted, bodies with quoted ">From " lines, NUL and 8-bit bytes, every
// message ended by an empty line, the last one without its final line feed.
Casella Genera(bool crlf, std::size_t obiettivo, unsigned seme, bool daNonCitate = false) {
    const std::string fr = crlf ? "\r\n" : "\n";
    std::mt19937 rng(seme);
    const std::string lettere = "abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ 0123456789 .,;";
    const std::string b64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const char* oggetti[] = {"Ciao", "Re: a/b", "=?UTF-8?B?Q2lhbw==?=", "Perch\xC3\xA9 no", "   ", "Fattura: 12?"};
    Casella c;
    for (int i = 0; c.byte.size() < obiettivo; ++i) {
        Messaggio m;
        m.separatore = "From user" + std::to_string(i) + "@esempio.it Sat Jan  1 00:00:00 2000" + fr;
        m.cancellato = rng() % 10 == 0;
        std::string& t = m.contenuto;
        t += "From: Utente <user" + std::to_string(i) + "@esempio.it>" + fr;
        t += "To: altro@esempio.it" + fr;
        if (daNonCitate && i % 5 == 1) t += "From a header line written by some tool" + fr;
        if (i % 7 != 3) t += std::string("Subject: ") + oggetti[rng() % 6] + " " + std::to_string(i) + fr;
        t += std::string("X-Mozilla-Status: ") + (m.cancellato ? "0009" : "0001") + fr;
        t += "X-Mozilla-Status2: 00000000" + fr;
        t += "MIME-Version: 1.0" + fr + "Content-Type: multipart/mixed; boundary=\"b\"" + fr + fr;
        const std::size_t corpo = 5000 + rng() % 45000;
        std::size_t fatto = 0;
        bool dopoVuota = true;  // the header block ends with an empty line
        while (fatto < corpo) {
            std::string riga;
            // A line that another program did not quote, never right after
            // an empty line (it would open a message there).
            if (daNonCitate && !dopoVuota && rng() % 30 == 0) {
                riga = "From the desk of user" + std::to_string(i) + ": see below";
                t += riga + fr;
                fatto += riga.size() + fr.size();
                continue;
            }
            switch (rng() % 40) {
            case 0: riga = ">From a quoted line"; break;
            case 4: riga = ">>From a line quoted twice"; break;
            case 1: riga = "from a lower-case line"; break;
            case 2: riga = std::string("bin\0\x80\xff\xfe ary\r", 12); break;
            case 3: riga = ""; break;
            default:
                for (std::size_t k = 60 + rng() % 17; k > 0; --k) riga += lettere[rng() % lettere.size()];
            }
            t += riga + fr;
            fatto += riga.size() + fr.size();
            dopoVuota = riga.empty();
        }
        if (rng() % 25 == 0) {
            t += "--b" + fr + "Content-Type: application/octet-stream" + fr +
                 "Content-Transfer-Encoding: base64" + fr + fr;
            for (std::size_t k = (1 + rng() % 3) * 1048576 / 77; k > 0; --k) {
                std::string riga(76, 'A');
                for (char& ch : riga) ch = b64[rng() % 64];
                t += riga + fr;
            }
            t += "--b--" + fr;
        }
        t += fr;  // the empty line before the next separator
        c.byte += m.separatore + m.contenuto;
        c.messaggi.push_back(std::move(m));
    }
    // The last message ends without a line feed.
    std::string& ultimo = c.messaggi.back().contenuto;
    ultimo.resize(ultimo.size() - 2 * fr.size());
    c.byte.resize(c.byte.size() - 2 * fr.size());
    return c;
}

// The bytes with ">" before each line that begins with "From ".
std::string Citato(std::string_view testo) {
    std::string out;
    for (std::size_t i = 0; i < testo.size();) {
        std::size_t f = testo.find('\n', i);
        f = f == std::string_view::npos ? testo.size() : f + 1;
        if (testo.substr(i, 5) == "From ") out += '>';
        out.append(testo.substr(i, f - i));
        i = f;
    }
    return out;
}

// The bytes as the mail program reads them: one ">" less before each line
// that begins with ">" ... ">From ".
std::string Sciolto(std::string_view testo) {
    std::string out;
    for (std::size_t i = 0; i < testo.size();) {
        std::size_t f = testo.find('\n', i);
        f = f == std::string_view::npos ? testo.size() : f + 1;
        const std::string_view riga = testo.substr(i, f - i);
        const std::size_t da = riga.find_first_not_of('>');
        const bool citata = da > 0 && da != std::string_view::npos && riga.substr(da, 5) == "From ";
        out.append(riga.substr(citata ? 1 : 0));
        i = f;
    }
    return out;
}

// Splits a generated mailbox into a copy and message files, checks both
// byte for byte, and has Python's mailbox read the copy back.
void SplitAndReadBack(bool crlf, std::size_t dimensione, unsigned seme, bool daNonCitate) {
    TempDir dir;
    const Casella c = Genera(crlf, dimensione, seme, daNonCitate);
    WriteBytes(dir / "Inbox", c.byte);
    MakeDir(dir / "out/Inbox");
    const std::string eml = dir / "out/Inbox/";

    TEsportazione e;
    std::int32_t conservati = 0, cancellati = 0;
    {
        TFileSicuro mbox(dir / "out/Inbox.mbox", {.FModo = mfNuovo, .FSincronizza = false});
        const TUscitaByte u = mbox.Uscita();
        e.LeggiMbox(dir / "Inbox", &u, eml, conservati, cancellati);
        mbox.Conferma();
    }
    EXPECT_EQ(e.FByteFatti, static_cast<std::int64_t>(c.byte.size()));

    // What must come out: the kept messages whole, in order; in the copy
    // with their "From " lines quoted, in the message files as the mail
    // program reads them.
    std::string copia;
    std::vector<std::string> attesi;
    std::int32_t nCancellati = 0;
    std::size_t citate = 0;
    for (const auto& m : c.messaggi) {
        if (m.cancellato) {
            ++nCancellati;
            continue;
        }
        const std::string citato = Citato(m.contenuto);
        citate += citato.size() - m.contenuto.size();
        copia += m.separatore + citato;
        attesi.push_back(Sciolto(m.contenuto));
    }
    ASSERT_GT(nCancellati, 0);
    EXPECT_EQ(citate > 0, daNonCitate) << citate;
    EXPECT_EQ(conservati, static_cast<std::int32_t>(attesi.size()));
    EXPECT_EQ(cancellati, nCancellati);
    EXPECT_TRUE(ReadBytes(dir / "out/Inbox.mbox") == copia);

    std::vector<std::string> nomi;
    for (const auto& f : fs::directory_iterator(eml)) nomi.push_back(f.path().filename());
    std::sort(nomi.begin(), nomi.end());
    ASSERT_EQ(nomi.size(), attesi.size());
    for (std::size_t i = 0; i < nomi.size(); ++i) {
        ASSERT_EQ(nomi[i].substr(0, 6), NomeMessaggio(static_cast<std::int32_t>(i + 1), "")) << nomi[i];
        ASSERT_TRUE(ReadBytes(eml + nomi[i]) == attesi[i]) << nomi[i];
    }

    std::string out;
    ASSERT_EQ(RunProgram({Python, "-c", Lettore, dir / "out/Inbox.mbox", eml}, &out), 0) << out;
    const auto letto = nlohmann::json::parse(out);
    EXPECT_EQ(letto["count"], attesi.size());
    EXPECT_EQ(letto["mismatch"], nlohmann::json::array());
}

}  // namespace

TEST(MboxPeer, GeneratedMailboxIsSplitExactlyAndReadBackByPython) {
    for (bool crlf : {false, true}) {
        SCOPED_TRACE(crlf ? "CR LF" : "LF");
        SplitAndReadBack(crlf, 20 * 1048576, crlf ? 7 : 11, false);
    }
}

// Lines that begin with "From " where no message begins (written by other
// programs, in bodies and headers): Python counts the same messages as the
// export and reads each whole.
TEST(MboxPeer, UnquotedFromLinesAreQuotedInTheCopyAlone) {
    for (bool crlf : {false, true}) {
        SCOPED_TRACE(crlf ? "CR LF" : "LF");
        SplitAndReadBack(crlf, 6 * 1048576, crlf ? 17 : 19, true);
    }
}
