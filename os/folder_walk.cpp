#include "os/folder_walk.h"

#include "os/posix_util.h"

#include <cerrno>
#include <fcntl.h>

namespace corvalent {

namespace {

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
    return ::openat(dfd, nome, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

}  // namespace

void TPercorsoCartelle::Errore(const std::string& rel, int codice) const {
    if (FErrore) FErrore(rel, codice);
}

bool TPercorsoCartelle::Entra(const struct stat& st) { return FEntrate.emplace(st.st_dev, st.st_ino).second; }

void TPercorsoCartelle::SegnaEntrata(const std::string& cartella) {
    struct stat st {};
    if (::stat(cartella.empty() ? "." : cartella.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) Entra(st);
}

bool TPercorsoCartelle::Percorri(const std::string& base, const std::string& rel) {
    const std::string cartella = base + rel;
    posix::Descrittore fd(::open(cartella.empty() ? "." : cartella.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno != ENOENT) Errore(SenzaBarra(rel), errno);
        return false;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        Errore(SenzaBarra(rel), errno);
        return false;
    }
    if (!Entra(st)) return false;
    Cammina(fd.rilascia(), rel);
    return true;
}

void TPercorsoCartelle::Cammina(int fd, const std::string& rel) {
    posix::TCartellaAperta dir(fd);
    if (!dir.Aperta()) {
        Errore(SenzaBarra(rel), errno);
        return;
    }
    const int dfd = dir.Fd();
    TVoceCartella voce;
    for (;;) {
        const dirent* e = dir.Prossima();
        if (!e) {
            if (errno != 0) Errore(SenzaBarra(rel), errno);
            return;
        }
        const char* nome = e->d_name;
        voce.FRelativo = rel + nome;
        if (FPrendi && !FPrendi(voce.FRelativo)) continue;
        voce.FNome = std::string_view(voce.FRelativo).substr(rel.size());
        voce.FCollegamento = false;

        // A folder as listed is opened at once: its descriptor gives what a
        // stat would. One replaced since the listing is examined anew.
        posix::Descrittore sotto;
        if (e->d_type == DT_DIR) {
            posix::Descrittore aperta(ApriSotto(dfd, nome));
            if (aperta.get() < 0 && errno != ENOTDIR && errno != ELOOP) {
                Errore(voce.FRelativo, errno);
                continue;
            }
            if (aperta.get() >= 0 && ::fstat(aperta.get(), &voce.FStato) == 0) sotto = std::move(aperta);
        }
        if (sotto.get() < 0 && ::fstatat(dfd, nome, &voce.FStato, AT_SYMLINK_NOFOLLOW) != 0) {
            Errore(voce.FRelativo, errno);
            continue;
        }
        if (S_ISLNK(voce.FStato.st_mode) && FSegui && FSegui(voce.FRelativo)) {
            if (::fstatat(dfd, nome, &voce.FStato, 0) != 0) {
                Errore(voce.FRelativo, errno);
                continue;
            }
            voce.FCollegamento = true;
            if (S_ISDIR(voce.FStato.st_mode)) {
                sotto = posix::Descrittore(::openat(dfd, nome, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
                if (sotto.get() < 0 || ::fstat(sotto.get(), &voce.FStato) != 0) {
                    Errore(voce.FRelativo, errno);
                    continue;
                }
                // A folder entered before: a loop, or one listed already.
                if (FEntrate.count({voce.FStato.st_dev, voce.FStato.st_ino}) != 0) continue;
            }
        }
        voce.FTipo = Tipo(voce.FStato.st_mode);
        if (voce.FTipo != tvCartella) {
            if (FVoce) FVoce(voce);
            continue;
        }
        if (sotto.get() < 0) {
            sotto = posix::Descrittore(ApriSotto(dfd, nome));
            if (sotto.get() < 0 || ::fstat(sotto.get(), &voce.FStato) != 0 || !S_ISDIR(voce.FStato.st_mode)) {
                Errore(voce.FRelativo, sotto.get() < 0 ? errno : ENOTDIR);
                continue;
            }
        }
        if (FVoce && !FVoce(voce)) continue;
        Entra(voce.FStato);
        Cammina(sotto.rilascia(), voce.FRelativo + "/");
    }
}

}  // namespace corvalent
