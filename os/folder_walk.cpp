/*
 * Walks a folder tree through open descriptors. Percorri opens the starting folder, following a
 * link there, and Cammina lists each folder; Esamina stats every entry before FVoce sees it, and
 * Cammina recurses into folders that FVoce accepts, calling FFineCartella after each. Sub-folders
 * are opened relative to their parent's descriptor, and a link is followed only where FSegui asks.
 * FEntrate is a set of device and inode pairs shared by the whole walk, and a folder already in it
 * is not entered again through Percorri, CamminaOrdinato or a followed link. Failures go through
 * Errore, which throws or hands them to FErrore.
 */
#include "os/folder_walk.h"

#include "os/posix_util.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace corvalent {

namespace {

// Maps a stat mode to the walk's entry kinds; sockets, FIFOs and devices all become tvAltro.
TTipoVoce Tipo(mode_t modo) {
    if (S_ISREG(modo)) return tvFile;
    if (S_ISDIR(modo)) return tvCartella;
    if (S_ISLNK(modo)) return tvCollegamento;
    return tvAltro;
}

std::string SenzaBarra(std::string rel) {
    if (!rel.empty() && rel.back() == '/') rel.pop_back();
    return rel;
}

// A folder in the open folder dfd, never through a link.
int ApriSotto(int dfd, const char* nome) {
    return posix::detail::ApriCartellaIn(dfd, nome, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// A folder in the open folder dfd, through a link in its place.
int ApriSeguendo(int dfd, const char* nome) {
    return posix::detail::ApriCartellaIn(dfd, nome, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

}  // namespace

// Throws EErroreFile when FSollevaErrori is set, otherwise reports to FErrore if one is set. For
// example, with FBase "/data/", rel "" names "/data" and rel "a/b" names "/data/a/b".
void TPercorsoCartelle::Errore(const std::string& rel, int codice, TOperazioneFile operazione) const {
    // The folder walked itself is named as given, without its final "/".
    if (FSollevaErrori) throw EErroreFile(operazione, rel.empty() ? SenzaBarra(FBase) : FBase + rel, codice);
    if (FErrore) FErrore(rel, codice);
}

TProvaLettura::TProvaLettura() : FUtente(::geteuid()) {}

// Gives 0 when the effective user may read the entry, otherwise the errno. Root always gets 0. An
// owner is judged by the owner read bit alone. Anyone else is judged by faccessat, and an entry
// that vanished meanwhile (ENOENT) counts as readable.
int TProvaLettura::Motivo(const std::string& base, const TVoceCartella& voce) const {
    if (FUtente == 0) return 0;
    if (voce.FStato.st_uid == FUtente) return (voce.FStato.st_mode & S_IRUSR) != 0 ? 0 : EACCES;
    if (::faccessat(AT_FDCWD, (base + voce.FRelativo).c_str(), R_OK, AT_EACCESS) == 0 || errno == ENOENT) return 0;
    return errno;
}

// True only on the first entry of this device and inode pair into FEntrate.
bool TPercorsoCartelle::Entra(const struct stat& st) { return FEntrate.emplace(st.st_dev, st.st_ino).second; }

void TPercorsoCartelle::SegnaEntrata(const std::string& cartella) {
    struct stat st {};
    if (::stat(cartella.empty() ? "." : cartella.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) Entra(st);
}

// Returns true only when the folder was walked. It returns false when nothing is there, when it
// could not be opened or examined, or when it was entered before.
bool TPercorsoCartelle::Percorri(const std::string& base, const std::string& rel) {
    const std::string cartella = base + rel;
    FBase = base;
    posix::Descrittore fd(ApriSeguendo(AT_FDCWD, cartella.empty() ? "." : cartella.c_str()));
    if (fd.get() < 0) {
        const int codice = errno;
        // Nothing there is no error; a link there that leads nowhere is, to
        // a walk that must take all of it.
        struct stat st {};
        // ENOENT is silent, except for a dangling link at the path when errors are raised.
        if (codice != ENOENT ||
            (FSollevaErrori && ::lstat(SenzaBarra(cartella).c_str(), &st) == 0 && S_ISLNK(st.st_mode)))
            Errore(SenzaBarra(rel), codice, ofApriCartella);
        return false;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        Errore(SenzaBarra(rel), errno, ofEsamina);
        return false;
    }
    if (!Entra(st)) return false;
    // The descriptor passes to Cammina, whose TCartellaAperta takes it over.
    Cammina(fd.rilascia(), rel);
    return true;
}

void TPercorsoCartelle::Cammina(int fd, const std::string& rel) {
    posix::TCartellaAperta dir(fd);
    if (!dir.Aperta()) {
        Errore(SenzaBarra(rel), errno, ofApriCartella);
        return;
    }
    if (FOrdinato) {
        CamminaOrdinato(dir, rel);
        return;
    }
    const int dfd = dir.Fd();
    TVoceCartella voce;
    for (;;) {
        const dirent* e = dir.Prossima();
        if (!e) {
            // End of listing with errno set means a read failure; the entries already given have
            // been handled.
            if (errno != 0) Errore(SenzaBarra(rel), errno, ofLeggiCartella);
            return;
        }
        posix::Descrittore sotto;
        if (!Esamina(dfd, e->d_name, e->d_type, rel, voce, sotto)) continue;
        if (voce.FTipo != tvCartella) {
            if (FVoce) FVoce(voce);
            continue;
        }
        // FVoce returning false keeps the walk out of this folder; the folder itself was still
        // reported.
        if (FVoce && !FVoce(voce)) continue;
        Entra(voce.FStato);
        Cammina(sotto.rilascia(), voce.FRelativo + "/");
        if (FFineCartella) FFineCartella(voce.FRelativo);
    }
}

// Fills voce for one listed entry and, for a folder to be entered, leaves it open in sotto.
// Returns false for an entry that is skipped, because FPrendi refused it, it failed, or it is a
// followed link to a folder entered before.
bool TPercorsoCartelle::Esamina(int dfd, const char* nome, unsigned char tipo, const std::string& rel,
                                TVoceCartella& voce, posix::Descrittore& sotto) {
    voce.FRelativo = rel + nome;
    if (FPrendi && !FPrendi(voce.FRelativo)) return false;
    // FNome views FRelativo, so it holds only until the next entry is examined into the same voce.
    voce.FNome = std::string_view(voce.FRelativo).substr(rel.size());
    voce.FCollegamento = false;

    // A folder as listed is opened at once: its descriptor gives what a
    // stat would. One replaced since the listing is examined anew.
    if (tipo == DT_DIR) {
        posix::Descrittore aperta(ApriSotto(dfd, nome));
        // ENOTDIR or ELOOP means the entry is no longer a folder (a link opened with O_NOFOLLOW
        // gives ELOOP). It is then examined below by fstatat.
        if (aperta.get() < 0 && errno != ENOTDIR && errno != ELOOP) {
            const int codice = errno;
            if (!Sparita(codice)) Errore(voce.FRelativo, codice, ofApriCartella);
            return false;
        }
        if (aperta.get() >= 0 && ::fstat(aperta.get(), &voce.FStato) == 0) sotto = std::move(aperta);
    }
    // No open folder here: a listing type other than DT_DIR, or a folder whose fstat failed. The
    // entry itself is examined, not what a link names.
    if (sotto.get() < 0 && ::fstatat(dfd, nome, &voce.FStato, AT_SYMLINK_NOFOLLOW) != 0) {
        const int codice = errno;
        if (!Sparita(codice)) Errore(voce.FRelativo, codice, ofEsamina);
        return false;
    }
    // Errors on a followed link are reported even when the target vanished, because Sparita is not
    // consulted.
    if (S_ISLNK(voce.FStato.st_mode) && FSegui && FSegui(voce.FRelativo)) {
        if (::fstatat(dfd, nome, &voce.FStato, 0) != 0) {
            Errore(voce.FRelativo, errno, ofEsamina);
            return false;
        }
        voce.FCollegamento = true;
        if (S_ISDIR(voce.FStato.st_mode)) {
            sotto = posix::Descrittore(ApriSeguendo(dfd, nome));
            if (sotto.get() < 0 || ::fstat(sotto.get(), &voce.FStato) != 0) {
                Errore(voce.FRelativo, errno, ofApriCartella);
                return false;
            }
            // A folder entered before: a loop, or one listed already.
            if (FEntrate.count({voce.FStato.st_dev, voce.FStato.st_ino}) != 0) return false;
        }
    }
    voce.FTipo = Tipo(voce.FStato.st_mode);
    // A folder found by fstatat rather than by its listed type is opened now. If it was swapped
    // for something else since, this gives ENOTDIR.
    if (voce.FTipo == tvCartella && sotto.get() < 0) {
        sotto = posix::Descrittore(ApriSotto(dfd, nome));
        if (sotto.get() < 0 || ::fstat(sotto.get(), &voce.FStato) != 0 || !S_ISDIR(voce.FStato.st_mode)) {
            const int codice = sotto.get() < 0 ? errno : ENOTDIR;
            if (!Sparita(codice)) Errore(voce.FRelativo, codice, ofApriCartella);
            return false;
        }
    }
    return true;
}

// Reads the whole listing first, so that entries are visited in byte order of name whatever order
// the directory gives.
void TPercorsoCartelle::CamminaOrdinato(posix::TCartellaAperta& dir, const std::string& rel) {
    struct TNome {
        std::string FNome;
        unsigned char FTipo;
    };
    std::vector<TNome> nomi;
    for (;;) {
        const dirent* e = dir.Prossima();
        if (!e) {
            // What was read before a failure is walked all the same.
            if (errno != 0) Errore(SenzaBarra(rel), errno, ofLeggiCartella);
            break;
        }
        nomi.push_back({e->d_name, e->d_type});
    }
    std::sort(nomi.begin(), nomi.end(), [](const TNome& a, const TNome& b) { return a.FNome < b.FNome; });

    // The folders accepted, as examined: entered once the listing is done.
    struct TRinviata {
        std::string FNome;
        dev_t FDev;
        ino_t FIno;
        bool FCollegamento;
        int FRango;
    };
    std::vector<TRinviata> rinviate;
    const int dfd = dir.Fd();
    TVoceCartella voce;
    for (const TNome& n : nomi) {
        posix::Descrittore sotto;
        if (!Esamina(dfd, n.FNome.c_str(), n.FTipo, rel, voce, sotto)) continue;
        if (voce.FTipo != tvCartella) {
            if (FVoce) FVoce(voce);
            continue;
        }
        if (FVoce && !FVoce(voce)) continue;
        rinviate.push_back({n.FNome, voce.FStato.st_dev, voce.FStato.st_ino, voce.FCollegamento,
                            FRango ? FRango(voce) : 0});
    }
    // The stable sort keeps name order among folders of equal FRango.
    std::stable_sort(rinviate.begin(), rinviate.end(),
                     [](const TRinviata& a, const TRinviata& b) { return a.FRango < b.FRango; });

    for (const TRinviata& r : rinviate) {
        const std::string relativo = rel + r.FNome;
        // Each deferred folder is opened again by name, because descriptors are not held across
        // the whole listing.
        posix::Descrittore sotto(r.FCollegamento ? ApriSeguendo(dfd, r.FNome.c_str())
                                                 : ApriSotto(dfd, r.FNome.c_str()));
        struct stat st {};
        if (sotto.get() < 0 || ::fstat(sotto.get(), &st) != 0) {
            Errore(relativo, errno, ofApriCartella);
            continue;
        }
        // Something else put in its place since it was examined.
        if (st.st_dev != r.FDev || st.st_ino != r.FIno) {
            Errore(relativo, ESTALE, ofApriCartella);
            continue;
        }
        if (!Entra(st)) continue;
        Cammina(sotto.rilascia(), relativo + "/");
        if (FFineCartella) FFineCartella(relativo);
    }
}

}  // namespace corvalent
