#include "transfer/plan.h"

#include "os/file_io.h"
#include "profiles/prefs.h"
#include "os/text.h"

#include <algorithm>
#include <charconv>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvalent {

// ---------------------------------------------------------------- TElencoFile

void TElencoFile::Svuota() {
    FNomi.clear();
    FDimensioni.clear();
    FIndice.clear();
}

void TElencoFile::Aggiungi(const std::string& nome, std::int64_t dimensione) {
    if (!FIndice.emplace(nome, FNomi.size()).second) return;
    FNomi.push_back(nome);
    FDimensioni.push_back(dimensione);
}

bool TElencoFile::Contiene(const std::string& nome) const { return FIndice.count(nome) != 0; }

std::int64_t TElencoFile::DimensioneDi(const std::string& nome) const {
    auto it = FIndice.find(nome);
    return it == FIndice.end() ? -1 : FDimensioni[it->second];
}

// ------------------------------------------------------------------ Size text

std::string FormattaDimensione(std::int64_t n) {
    // to_chars rounds exactly as the C locale's printf does (a half to the
    // even neighbour) and never uses the locale's decimal separator.
    auto Fisso = [](double valore, int decimali, const char* unita) {
        char testo[64];
        auto r = std::to_chars(testo, testo + sizeof testo, valore, std::chars_format::fixed, decimali);
        return std::string(testo, r.ptr) + unita;
    };
    if (n >= (std::int64_t{1} << 30)) return Fisso(static_cast<double>(n) / 1073741824.0, 1, " GB");
    if (n >= (std::int64_t{1} << 20)) return Fisso(static_cast<double>(n) / 1048576.0, 0, " MB");
    return std::to_string((n + 1023) / 1024) + " KB";
}

// ------------------------------------------------------------- Classification

TEsitoFile ClassificaFile(std::string_view rel, TModoTrasferimento modo) {
    const auto barra = rel.find('/');
    const std::string_view primo = barra == std::string_view::npos ? rel : rel.substr(0, barra);
    const auto ultima = rel.rfind('/');
    const std::string_view nome = ultima == std::string_view::npos ? rel : rel.substr(ultima + 1);

    if (InElenco(primo, SempreEsclusi) || FinisceCon(MinuscoloAscii(nome), SuffissoTemporaneo) ||
        rel == MarcaCopiaIncompleta)
        return efEscluso;
    if (modo != mtSoloImpostazioni) return efCopia;
    if (barra == std::string_view::npos) return InElenco(rel, EsclusiSoloImpostazioni) ? efEscluso : efCopia;
    if (nome != "msgFilterRules.dat") {
        if (primo == "ImapMail") return efPostaImap;
        if (primo == "Mail") return efPostaLocale;
    }
    return efCopia;
}

// ---------------------------------------------------------------- Mail places

TLuoghiPosta::TLuoghiPosta(const std::string& cartellaProfilo) : FLuoghi{"ImapMail", "Mail"} {
    // The profile folder counts as entered: a link back to it is no mail.
    const int fd = ::open(cartellaProfilo.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        Entra(fd);
        ::close(fd);
    }
    TPrefs prefs;
    try {
        if (!prefs.LoadFromFile(ConBarraFinale(cartellaProfilo) + "prefs.js")) return;
    } catch (const EErroreFile&) {
        return;
    }
    std::vector<std::string> chiavi;
    prefs.KeysWithPrefix("mail.server.", chiavi);
    for (const auto& chiave : chiavi) {
        if (!FinisceCon(chiave, ".directory-rel")) continue;
        std::string valore = prefs.GetString(chiave, "");
        if (!IniziaCon(valore, "[ProfD]")) continue;
        valore.erase(0, 7);
        while (!valore.empty() && valore.back() == '/') valore.pop_back();
        if (!valore.empty()) FLuoghi.push_back(std::move(valore));
    }
}

bool TLuoghiPosta::Luogo(std::string_view rel) const {
    return std::find(FLuoghi.begin(), FLuoghi.end(), rel) != FLuoghi.end();
}

bool TLuoghiPosta::Entra(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    return FEntrate.emplace(st.st_dev, st.st_ino).second;
}

int TLuoghiPosta::ApriCartella(int dfd, const char* nome, const std::string& rel, bool collegamento) {
    if (collegamento && !Luogo(rel)) return -1;
    // A real folder is opened without following a link put in its place
    // since the listing; a link at a mail place is followed on purpose.
    const int fd = ::openat(dfd, nome, O_RDONLY | O_DIRECTORY | O_CLOEXEC | (collegamento ? 0 : O_NOFOLLOW));
    if (fd < 0) return -1;
    if (!Entra(fd) && collegamento) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// ---------------------------------------------------------------------- Walk

namespace {

// Walks the open folder (the descriptor is taken over) into the plan.
void ScandisciAperta(TPianoTrasferimento& piano, int fd, const std::string& rel, TLuoghiPosta& luoghi) {
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return;
    }
    const int dfd = ::dirfd(dir);
    while (const dirent* e = ::readdir(dir)) {
        const std::string nome = e->d_name;
        if (nome == "." || nome == "..") continue;
        const std::string percorso = rel + nome;
        const TEsitoFile esito = ClassificaFile(percorso, piano.FModo);
        if (esito == efEscluso) continue;

        unsigned char tipo = e->d_type;
        struct stat st {};
        bool letto = false;
        if (tipo != DT_DIR) {
            if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            letto = true;
            tipo = S_ISDIR(st.st_mode)   ? DT_DIR
                   : S_ISREG(st.st_mode) ? DT_REG
                   : S_ISLNK(st.st_mode) ? DT_LNK
                                         : DT_UNKNOWN;
        }
        if (tipo == DT_LNK) {
            // A prefs.js kept elsewhere (dotfile managers link it) is the
            // profile's own: planned as the file it names.
            if (percorso == "prefs.js" && ::fstatat(dfd, e->d_name, &st, 0) == 0 && S_ISREG(st.st_mode)) {
                tipo = DT_REG;
            } else {
                const int sotto = luoghi.ApriCartella(dfd, e->d_name, percorso, true);
                if (sotto >= 0) ScandisciAperta(piano, sotto, percorso + "/", luoghi);
                continue;
            }
        }
        if (tipo == DT_DIR) {
            const int sotto = luoghi.ApriCartella(dfd, e->d_name, percorso, false);
            if (sotto >= 0) ScandisciAperta(piano, sotto, percorso + "/", luoghi);
            continue;
        }
        // Only regular files: a FIFO or a device would hang or fail the copy.
        if (tipo != DT_REG || !letto) continue;
        const std::int64_t dimensione = st.st_size;
        switch (esito) {
            case efCopia:
                piano.FVoci.push_back(TVoceFile{percorso, percorso, dimensione});
                piano.FTotaleByte += dimensione;
                break;
            case efPostaImap: piano.FImapEscluso += dimensione; break;
            case efPostaLocale: piano.FLocaleEscluso += dimensione; break;
            case efEscluso: break;
        }
    }
    ::closedir(dir);
}

}  // namespace

void ScandisciCartella(TPianoTrasferimento& piano, const std::string& rel) {
    if (piano.FSorgente.empty()) return;
    const std::string cartella = piano.FSorgente + rel;
    int fd = ::open(cartella.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    TLuoghiPosta luoghi(piano.FSorgente);
    luoghi.Entra(fd);
    ScandisciAperta(piano, fd, rel, luoghi);
}

std::string ConBarraFinale(std::string percorso) {
    if (!percorso.empty() && percorso.back() != '/') percorso += '/';
    return percorso;
}

void PreparaPiano(const std::string& cartella, TModoTrasferimento modo, TPianoTrasferimento& piano) {
    piano.FVoci.clear();
    piano.FSorgente = ConBarraFinale(cartella);
    piano.FModo = modo;
    piano.FTotaleByte = 0;
    piano.FImapEscluso = 0;
    piano.FLocaleEscluso = 0;
    ScandisciCartella(piano, "");
}

}  // namespace corvalent
