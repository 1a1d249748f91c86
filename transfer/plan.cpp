#include "transfer/plan.h"

#include "profiles/file_io.h"
#include "profiles/text.h"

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

    if (InElenco(primo, SempreEsclusi) || FinisceCon(MinuscoloAscii(nome), SuffissoTemporaneo))
        return efEscluso;
    if (modo != mtSoloImpostazioni) return efCopia;
    if (barra == std::string_view::npos) return InElenco(rel, EsclusiSoloImpostazioni) ? efEscluso : efCopia;
    if (nome != "msgFilterRules.dat") {
        if (primo == "ImapMail") return efPostaImap;
        if (primo == "Mail") return efPostaLocale;
    }
    return efCopia;
}

// ---------------------------------------------------------------------- Walk

namespace {

// Walks the open folder (the descriptor is taken over) into the plan.
void ScandisciAperta(TPianoTrasferimento& piano, int fd, const std::string& rel) {
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return;
    }
    const int dfd = ::dirfd(dir);
    while (const dirent* e = ::readdir(dir)) {
        const std::string nome = e->d_name;
        if (nome == "." || nome == "..") continue;
        if (e->d_type == DT_LNK) continue;
        const std::string percorso = rel + nome;
        const TEsitoFile esito = ClassificaFile(percorso, piano.FModo);
        if (esito == efEscluso) continue;

        unsigned char tipo = e->d_type;
        struct stat st {};
        bool letto = false;
        if (tipo != DT_DIR) {
            if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            letto = true;
            tipo = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
        }
        if (tipo == DT_DIR) {
            // O_NOFOLLOW: an entry swapped for a link since the listing is not entered.
            int sotto = ::openat(dfd, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sotto >= 0) ScandisciAperta(piano, sotto, percorso + "/");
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
    ScandisciAperta(piano, fd, rel);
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
