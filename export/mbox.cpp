#include "export/mbox.h"

#include "export/export_state.h"
#include "os/file_io.h"
#include "os/posix_util.h"
#include "os/text.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace corvalent {

namespace {

// What the splitter holds of a separator line, and of a header block with
// the line being added to it: one ordinary line (up to 1 MiB) on top of a
// header block that has not yet passed its limit.
constexpr std::size_t LimiteSeparatore = 1048576;
constexpr std::size_t LimiteTenuta = LimiteIntestazione + 1048576;

constexpr std::string_view Da = "From ";

// Where the value of the first header `nome` (with its colon) starts in the
// block, as searched in LF + block; npos when there is none.
std::size_t InizioValore(std::string_view blocco, std::string_view nome) {
    if (blocco.substr(0, nome.size()) == nome) return nome.size();
    for (std::size_t p = blocco.find('\n'); p != std::string_view::npos; p = blocco.find('\n', p + 1))
        if (blocco.substr(p + 1, nome.size()) == nome) return p + 1 + nome.size();
    return std::string_view::npos;
}

// The value from its start up to the next CR or LF, or the end of the block
// (fino_in_fondo then true).
std::string_view Valore(std::string_view blocco, std::size_t inizio, bool& fino_in_fondo) {
    const std::string_view resto = blocco.substr(inizio);
    const std::size_t fine = resto.find_first_of("\r\n");
    fino_in_fondo = fine == std::string_view::npos;
    return fino_in_fondo ? resto : resto.substr(0, fine);
}

int CifraEsadecimale(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

bool RigaVuota(std::string_view riga) { return riga == "\n" || riga == "\r\n"; }

std::uint32_t StatoMessaggio(std::string_view blocco, bool troncato) {
    const std::size_t inizio = InizioValore(blocco, "X-Mozilla-Status:");
    if (inizio == std::string_view::npos) return 0;
    bool fino_in_fondo = false;
    const std::string_view valore = TagliaSpazi(Valore(blocco, inizio, fino_in_fondo));
    // A value that the bound cut off is unknown: the message is kept, since
    // a message wrongly kept costs a copy, one wrongly left out is lost.
    if (troncato && fino_in_fondo) return 0;
    if (valore.empty()) return 0;
    std::uint64_t n = 0;
    for (char c : valore) {
        const int cifra = CifraEsadecimale(c);
        if (cifra < 0) return 0;
        n = n * 16 + static_cast<std::uint64_t>(cifra);
        if (n > 0xFFFFFFFFu) return 0;
    }
    return static_cast<std::uint32_t>(n);
}

std::string OggettoPerNome(std::string_view blocco) {
    const std::size_t inizio = InizioValore(blocco, "Subject:");
    if (inizio == std::string_view::npos) return {};
    bool fino_in_fondo = false;
    const std::string_view valore = TagliaSpazi(Valore(blocco, inizio, fino_in_fondo));
    if (valore.find("=?") != std::string_view::npos) return {};
    if (valore.empty()) return NomeSicuro(valore, 50);
    for (char c : valore)
        if (static_cast<unsigned char>(c) > 126) return {};
    return NomeSicuro(valore, 50);
}

std::string NomeMessaggio(std::int32_t numero, std::string_view oggetto) {
    char cifre[16];
    std::snprintf(cifre, sizeof cifre, "%.6d", static_cast<int>(numero));
    std::string nome = cifre;
    if (!oggetto.empty()) {
        nome += " - ";
        nome += oggetto;
    }
    return nome;
}

// ---- the splitter ----

void TDivisoreMbox::Aggiungi(std::string_view dati) {
    const char* p = dati.data();
    const char* const fine = p + dati.size();
    if (FInRiga && FTipo == trIndeciso) {
        // The start of a line that may be a separator came in an earlier piece:
        // complete it to five bytes or its LF, then treat it as a piece of its own.
        while (p < fine && FInizio.size() < Da.size() && FInizio.back() != '\n') FInizio += *p++;
        if (FInizio.size() < Da.size() && FInizio.back() != '\n') return;
        std::string inizio;
        inizio.swap(FInizio);
        FInRiga = false;
        Elabora(inizio.data(), inizio.data() + inizio.size());
    }
    Elabora(p, fine);
}

void TDivisoreMbox::Fine() {
    if (FInRiga && FTipo == trIndeciso) {
        // The file ends within the first five bytes of a line: no separator.
        std::string inizio;
        inizio.swap(FInizio);
        FInRiga = true;
        FLunghezza = 0;
        FTipo = FInIntestazione ? trIntestazione : trCorpo;
        Elabora(inizio.data(), inizio.data() + inizio.size());
    }
    if (FInIntestazione) ChiudiIntestazione(false);
    ChiudiEml();
}

void TDivisoreMbox::Elabora(const char* p, const char* fine) {
    while (p < fine) {
        if (!FInRiga) {
            // Every line starts by its first five bytes: "From " opens a
            // message after an empty line and is quoted anywhere else.
            const std::size_t n = std::min<std::size_t>(Da.size(), static_cast<std::size_t>(fine - p));
            const bool breve = std::memchr(p, '\n', n) != nullptr;
            if (!breve && n < Da.size()) {
                FInizio.assign(p, n);
                FInRiga = true;
                FTipo = trIndeciso;
                return;
            }
            IniziaRiga(!breve && std::memcmp(p, Da.data(), Da.size()) == 0);
        }
        const char* const prima = p;
        switch (FTipo) {
        case trCorpo: p = Corpo(p, fine); break;
        case trIntestazione: p = Intestazione(p, fine); break;
        case trSeparatore: p = Separatore(p, fine); break;
        case trSeparatoreLungo: p = SeparatoreLungo(p, fine); break;
        case trIndeciso: return;  // not reached: a pending start is completed in Aggiungi
        }
        FPosizione += static_cast<std::uint64_t>(p - prima);
    }
}

void TDivisoreMbox::IniziaRiga(bool da) {
    FInRiga = true;
    FLunghezza = 0;
    if (da && FPrecedenteVuota) {
        ChiudiEml();
        FSeparatore.clear();
        FIntestazione.clear();
        FRestoSeparatore = 0;
        FInIntestazione = true;
        FConservato = false;
        FTipo = trSeparatore;
    } else {
        FTipo = FInIntestazione ? trIntestazione : trCorpo;
        // A header line is quoted when its block is written.
        if (da && !FInIntestazione) Cita();
    }
}

void TDivisoreMbox::Cita() {
    if (FConservato && FUscite.FMbox) FUscite.FMbox->Scrivi(">");
}

namespace {

// The first LF in [da, fine) that is followed by `primo` (fine when none):
// with "F", the only places where a body line can open a message; with ">",
// the only places where a message file may take a line other than it is.
// Sixteen bytes are tested at a time; a message body has few such places,
// and this search is most of the time spent on a mailbox.
const char* CercaRiga(const char* da, const char* fine, char primo) {
    using V = unsigned char __attribute__((vector_size(16)));
    V lf, f;
    std::memset(&lf, '\n', sizeof lf);
    std::memset(&f, primo, sizeof f);
    auto coppie = [&](const char* q) {
        V a, b;
        std::memcpy(&a, q, sizeof a);
        std::memcpy(&b, q + 1, sizeof b);
        return (a == lf) & (b == f);
    };
    // 64 bytes per round, one test for all four; the rare hit is then
    // located byte by byte.
    while (fine - da > 64) {
        const auto m = coppie(da) | coppie(da + 16) | coppie(da + 32) | coppie(da + 48);
        std::uint64_t w[2];
        std::memcpy(w, &m, sizeof w);
        if ((w[0] | w[1]) != 0) break;
        da += 64;
    }
    for (; fine - da > 1; ++da)
        if (da[0] == '\n' && da[1] == primo) return da;
    return fine;
}

}  // namespace

// Whether the line that ends with the LF at q (inside the piece that starts
// at p) is empty; the bytes of it before p are told by FLunghezza and FPrimo.
bool TDivisoreMbox::VuotaFinoA(const char* q, const char* p) const {
    if (q == p) return FLunghezza == 0 || (FLunghezza == 1 && FPrimo == '\r');
    if (q[-1] == '\n') return true;
    if (q[-1] != '\r') return false;
    if (q - 1 == p) return FLunghezza == 0;
    return q[-2] == '\n';
}

// Body lines, as many as the piece holds: they are written as spans from
// the piece, up to the first line that opens a message, or up to a line
// start that the piece ends too early to tell; a "From " line that opens
// nothing gets its ">" in the .mbox copy between two spans.
const char* TDivisoreMbox::Corpo(const char* p, const char* fine) {
    const char* scritto = p;  // the body bytes before this are written
    for (const char* cerca = p;;) {
        const char* q = CercaRiga(cerca, fine, 'F');
        if (fine - q < static_cast<std::ptrdiff_t>(Da.size() + 1)) break;
        if (std::memcmp(q + 1, Da.data(), Da.size()) == 0) {
            ScriviCorpo(scritto, q + 1);
            if (VuotaFinoA(q, p)) {
                FPrecedenteVuota = true;
                FInRiga = false;
                return q + 1;
            }
            Cita();
            scritto = q + 1;
        }
        cerca = q + 1;
    }
    // No message opens inside the piece; what its end leaves for the next one.
    const char* r = static_cast<const char*>(::memrchr(p, '\n', static_cast<std::size_t>(fine - p)));
    if (!r) {
        if (FLunghezza == 0) FPrimo = *p;
        FLunghezza += static_cast<std::uint64_t>(fine - p);
        ScriviCorpo(scritto, fine);
        return fine;
    }
    FPrecedenteVuota = VuotaFinoA(r, p);
    const std::size_t resto = static_cast<std::size_t>(fine - (r + 1));
    if (resto < Da.size()) {
        // The next line starts at r + 1; it is examined once its first five
        // bytes are there.
        ScriviCorpo(scritto, r + 1);
        FInRiga = false;
        return r + 1;
    }
    FLunghezza = resto;
    FPrimo = r[1];
    ScriviCorpo(scritto, fine);
    return fine;
}

namespace {

// The LF that ends the line going on at p; null when the piece ends first.
const char* CercaLf(const char* p, const char* fine) {
    return static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(fine - p)));
}

}  // namespace

// Holds the bytes [p, fine_riga) of the current line in `tenuta`, as many as
// fit in `limite` bytes in all; gives how many it took.
std::size_t TDivisoreMbox::Tieni(std::string& tenuta, std::size_t limite, const char* p, const char* fine_riga) {
    const std::size_t n = std::min(static_cast<std::size_t>(fine_riga - p), limite - tenuta.size());
    tenuta.append(p, n);
    FLunghezza += n;
    return n;
}

const char* TDivisoreMbox::Intestazione(const char* p, const char* fine) {
    const char* lf = CercaLf(p, fine);
    const char* fine_riga = lf ? lf + 1 : fine;
    if (FLunghezza == 0) FPrimo = *p;
    const std::size_t n = Tieni(FIntestazione, LimiteTenuta, p, fine_riga);
    if (p + n < fine_riga) {
        // A line of megabytes: the head ends within it, and the rest of the
        // line goes on as body bytes (to the same outputs).
        ChiudiIntestazione(true);
        FTipo = trCorpo;
        return p + n;
    }
    if (lf) {
        FInRiga = false;
        FPrecedenteVuota = FLunghezza == 1 || (FLunghezza == 2 && FPrimo == '\r');
        if (FPrecedenteVuota || FIntestazione.size() > LimiteIntestazione) ChiudiIntestazione(false);
    }
    return fine_riga;
}

const char* TDivisoreMbox::Separatore(const char* p, const char* fine) {
    const char* lf = CercaLf(p, fine);
    const char* fine_riga = lf ? lf + 1 : fine;
    const std::size_t n = Tieni(FSeparatore, LimiteSeparatore, p, fine_riga);
    if (p + n < fine_riga) {
        // A separator line of megabytes: the rest of it is not held but read
        // again from the mailbox when its message turns out to be kept.
        FInizioResto = FPosizione + n;
        FRestoSeparatore = 0;
        FTipo = trSeparatoreLungo;
        return p + n;
    }
    if (lf) {
        FInRiga = false;
        FPrecedenteVuota = false;
    }
    return fine_riga;
}

const char* TDivisoreMbox::SeparatoreLungo(const char* p, const char* fine) {
    const char* lf = CercaLf(p, fine);
    const char* fine_riga = lf ? lf + 1 : fine;
    FRestoSeparatore += static_cast<std::uint64_t>(fine_riga - p);
    FLunghezza += static_cast<std::uint64_t>(fine_riga - p);
    if (lf) {
        FInRiga = false;
        FPrecedenteVuota = false;
    }
    return fine_riga;
}

namespace {

// The header block into the .mbox copy, with ">" before each of its lines
// that begins with "From ".
void ScriviCitato(const TUscitaByte& uscita, std::string_view blocco) {
    if (blocco.substr(0, Da.size()) == Da) uscita.Scrivi(">");
    std::size_t da = 0;
    for (std::size_t p = blocco.find("\nFrom "); p != std::string_view::npos; p = blocco.find("\nFrom ", p + 1)) {
        uscita.Scrivi(blocco.substr(da, p + 1 - da));
        uscita.Scrivi(">");
        da = p + 1;
    }
    ScriviStringa(uscita, blocco.substr(da));
}

}  // namespace

void TDivisoreMbox::ChiudiIntestazione(bool troncata) {
    FInIntestazione = false;
    // The bit of value 8 is the mail program's mark for a deleted message.
    FConservato = (StatoMessaggio(FIntestazione, troncata) & 8u) == 0;
    if (FConservato) {
        ++FConservati;
        if (FUscite.FMbox) {
            ScriviStringa(*FUscite.FMbox, FSeparatore);
            if (FRestoSeparatore > 0) {
                if (!FUscite.FRileggi) throw std::logic_error("TDivisoreMbox: a long separator line and no FRileggi");
                FUscite.FRileggi(FInizioResto, FRestoSeparatore, *FUscite.FMbox);
            }
            ScriviCitato(*FUscite.FMbox, FIntestazione);
        }
        if (FUscite.FApriEml) {
            FUscite.FApriEml(FConservati, OggettoPerNome(FIntestazione));
            FEmlAperto = true;
            FCitazione = ctInizio;
            ScriviEml(FIntestazione.data(), FIntestazione.data() + FIntestazione.size());
        }
    } else {
        ++FCancellati;
    }
    FSeparatore.clear();
    FIntestazione.clear();
    FRestoSeparatore = 0;
}

void TDivisoreMbox::ScriviCorpo(const char* da, const char* a) {
    if (!FConservato || da == a) return;
    const std::string_view pezzo(da, static_cast<std::size_t>(a - da));
    if (FUscite.FMbox) FUscite.FMbox->Scrivi(pezzo);
    if (FEmlAperto) ScriviEml(da, a);
}

// The bytes [p, fine) of the message into its file, a line that begins with
// ">" ... ">From " with one ">" less. The pieces may cut a line anywhere,
// also inside its ">" (of which a line may have any number) or its "From ":
// what a piece leaves undecided is held as a count and written once the
// next piece decides it. Between such lines the bytes go out as spans of
// the piece.
void TDivisoreMbox::ScriviEml(const char* p, const char* fine) {
    const auto Scrivi = [this](const char* da, const char* a) {
        if (da != a) FUscite.FEml.Scrivi(std::string_view(da, static_cast<std::size_t>(a - da)));
    };
    const char* scritto = p;  // the bytes before this are written, or held
    const char* tenuta = p;   // where the undecided bytes of this piece start
    while (p < fine) {
        switch (FCitazione) {
        case ctRiga: {
            const char* q = CercaRiga(p, fine, '>');
            if (q == fine) {
                if (fine[-1] == '\n') FCitazione = ctInizio;
                p = fine;
            } else {
                p = q + 1;
                FCitazione = ctInizio;
            }
            break;
        }
        case ctInizio:
            if (*p == '>') {
                tenuta = p++;
                FCitazione = ctMaggiori;
            } else {
                // An LF here is an empty line: the search above sees the next line.
                FCitazione = ctRiga;
            }
            break;
        case ctMaggiori:
            while (p < fine && *p == '>') ++p;
            if (p < fine) {
                FDa = 0;
                FCitazione = ctDa;
            }
            break;
        case ctDa:
            while (p < fine && FDa < Da.size() && *p == Da[FDa]) {
                ++p;
                ++FDa;
            }
            if (FDa == Da.size()) {
                // The quoting of the mailbox: its first ">" goes.
                if (FMaggioriFuori > 0) {
                    ScriviMaggiori(FMaggioriFuori - 1, FDaFuori);
                } else {
                    Scrivi(scritto, tenuta);
                    scritto = tenuta + 1;
                }
                FMaggioriFuori = 0;
                FDaFuori = 0;
                FCitazione = ctRiga;
            } else if (p < fine) {
                // Not "From ": the line stays as it is.
                ScriviMaggiori(FMaggioriFuori, FDaFuori);
                FMaggioriFuori = 0;
                FDaFuori = 0;
                FCitazione = ctRiga;
            }
            break;
        }
    }
    if (FCitazione != ctMaggiori && FCitazione != ctDa) {
        Scrivi(scritto, fine);
        return;
    }
    // Undecided at the end of the piece: the bytes held here are all ">" but
    // for those of "From " that this piece matched.
    Scrivi(scritto, tenuta);
    const std::size_t daQui = FCitazione == ctDa ? FDa - FDaFuori : 0;
    FMaggioriFuori += static_cast<std::uint64_t>(fine - tenuta) - daQui;
    FDaFuori += daQui;
}

// Writes `quanti` ">" and the first `da` bytes of "From " into the message file.
void TDivisoreMbox::ScriviMaggiori(std::uint64_t quanti, std::size_t da) {
    static const std::string maggiori(4096, '>');
    while (quanti > 0) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(quanti, maggiori.size()));
        FUscite.FEml.Scrivi(std::string_view(maggiori.data(), n));
        quanti -= n;
    }
    if (da > 0) FUscite.FEml.Scrivi(Da.substr(0, da));
}

void TDivisoreMbox::ChiudiEml() {
    if (!FEmlAperto) return;
    // A line that ended (the file did) before it was decided stays as it was.
    ScriviMaggiori(FMaggioriFuori, FDaFuori);
    FMaggioriFuori = 0;
    FDaFuori = 0;
    FCitazione = ctInizio;
    FEmlAperto = false;
    FUscite.FChiudiEml();
}

// ---- one mailbox file ----

namespace {

// The file is read in pieces of this size, and progress is still reported
// per MiB: a piece that stays in the processor's cache while it is scanned
// and written out again makes the copy markedly faster than 1 MiB reads.
constexpr std::size_t LetturaMbox = 262144;

// The path of a new message file: the name, or name-2, name-3 ... when
// something in the folder has it. The numbers make the names of one mailbox
// differ, so they are not kept in the run's set of outputs (whose memory
// would grow with the messages); the file is created exclusively anyway.
std::string NomeEmlLibero(const std::string& cartella, const std::string& nome) {
    for (long n = 1; n <= MaxCandidati; ++n) {
        std::string percorso = cartella + nome;
        if (n > 1) percorso += "-" + std::to_string(n);
        percorso += ".eml";
        struct stat st {};
        if (::lstat(percorso.c_str(), &st) != 0) return percorso;
    }
    posix::SollevaFile(ofNomeLibero, cartella + nome + ".eml", 0);
}

}  // namespace

void TEsportazione::LeggiMbox(const std::string& file, const TUscitaByte* mbox, const std::string& cartellaEml,
                              std::int32_t& conservati, std::int32_t& cancellati) {
    conservati = 0;
    cancellati = 0;
    // Only a regular file is read: a FIFO or a device in a profile never is.
    struct stat st {};
    posix::Descrittore fd = ApriDaLeggere(file, st);
    ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    std::unique_ptr<char[]> blocco(new char[LetturaMbox]);

    // The open message file. Its own destructor deletes it when the split
    // stops before it is finished.
    std::unique_ptr<TFileSicuro> eml;
    TUsciteMbox uscite;
    uscite.FMbox = mbox;
    if (!cartellaEml.empty()) {
        uscite.FApriEml = [&](std::int32_t numero, const std::string& oggetto) {
            // Written once each, and checked once for the whole export: a
            // flush per message would cost more than the message.
            eml = std::make_unique<TFileSicuro>(NomeEmlLibero(cartellaEml, NomeMessaggio(numero, oggetto)),
                                                TOpzioniFile{.FModo = mfNuovo, .FSincronizza = false});
        };
        uscite.FEml.Scrivi = [&](std::string_view dati) { eml->Scrivi(dati); };
        uscite.FChiudiEml = [&] {
            eml->Conferma();
            eml.reset();
        };
    }
    // The rest of a separator line too long to be held, read again when its
    // message is written; the piece being split is still in use then.
    uscite.FRileggi = [&](std::uint64_t posizione, std::uint64_t quanti, const TUscitaByte& verso) {
        std::unique_ptr<char[]> pezzo(new char[LetturaMbox]);
        while (quanti > 0) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(quanti, LetturaMbox));
            if (LeggiPienoDa(fd.get(), pezzo.get(), n, posizione, file) != n)
                posix::SollevaFile(ofLeggi, file, EIO);  // it shrank meanwhile
            verso.Scrivi(std::string_view(pezzo.get(), n));
            posizione += n;
            quanti -= n;
        }
    };
    TDivisoreMbox divisore(std::move(uscite));

    std::int64_t letti = 0;
    std::int64_t riportati = 0;
    for (;;) {
        const std::size_t n = LeggiPieno(fd.get(), blocco.get(), LetturaMbox, file);
        if (n == 0) break;
        divisore.Aggiungi(std::string_view(blocco.get(), n));
        letti += static_cast<std::int64_t>(n);
        if (letti - riportati >= static_cast<std::int64_t>(BloccoMbox)) {
            Avanza(file, letti - riportati);
            riportati = letti;
        }
    }
    divisore.Fine();
    conservati = divisore.Conservati();
    cancellati = divisore.Cancellati();
    Avanza(file, letti - riportati);
}

}  // namespace corvalent
