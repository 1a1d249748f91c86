#include "archive/zip_reader.h"

#include "os/file_io.h"
#include "os/posix_util.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

namespace corvalent {

namespace {

// Bytes asked of libzip at a time when extracting.
constexpr std::size_t PezzoLettura = 262144;
// Progress is reported after this many bytes.
constexpr std::uint64_t PassoProgresso = 4194304;

constexpr std::uint16_t CampoTempo = 0x5455;

std::string Numero(std::uint64_t n) { return std::to_string(n); }

std::string Esadecimale(std::uint32_t n) {
    char testo[16];
    std::snprintf(testo, sizeof testo, "%08" PRIx32, n);
    return testo;
}

}  // namespace

// The source behind libzip's callback, and the exception it may have caught.
struct TLettoreZip::TStato {
    TSorgenteZip sorgente;
    std::uint64_t posizione = 0;
    zip_error_t errore{};
    std::exception_ptr eccezione;
    zip_t* archivio = nullptr;

    TStato() { zip_error_init(&errore); }
    ~TStato() {
        if (archivio) zip_discard(archivio);
        zip_error_fini(&errore);
    }
    // Raises what the source raised, once.
    void Rilancia() {
        if (!eccezione) return;
        std::exception_ptr e = std::move(eccezione);
        eccezione = nullptr;
        std::rethrow_exception(e);
    }
};

namespace {

// libzip's read callback over a TSorgenteZip. It runs inside libzip's C
// frames: nothing may be thrown out of it, so an exception of the source is
// kept and raised again once libzip has returned.
zip_int64_t RichiamoSorgente(void* stato, void* dati, zip_uint64_t lunghezza, zip_source_cmd_t comando) noexcept {
    auto* s = static_cast<TLettoreZip::TStato*>(stato);
    try {
        switch (comando) {
            case ZIP_SOURCE_OPEN:
                s->posizione = 0;
                return 0;
            case ZIP_SOURCE_READ: {
                const std::uint64_t resto =
                    s->posizione < s->sorgente.Dimensione ? s->sorgente.Dimensione - s->posizione : 0;
                std::size_t voluti = static_cast<std::size_t>(std::min<std::uint64_t>(lunghezza, resto));
                std::size_t letti = 0;
                while (letti < voluti) {
                    const std::size_t n = s->sorgente.LeggiDa(s->posizione + letti, static_cast<char*>(dati) + letti,
                                                              voluti - letti);
                    if (n == 0) break;
                    letti += std::min(n, voluti - letti);
                }
                s->posizione += letti;
                return static_cast<zip_int64_t>(letti);
            }
            case ZIP_SOURCE_CLOSE:
                return 0;
            case ZIP_SOURCE_STAT: {
                auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, dati, lunghezza, &s->errore);
                if (!st) return -1;
                zip_stat_init(st);
                st->size = s->sorgente.Dimensione;
                st->valid |= ZIP_STAT_SIZE;
                return sizeof(zip_stat_t);
            }
            case ZIP_SOURCE_ERROR:
                return zip_error_to_data(&s->errore, dati, lunghezza);
            case ZIP_SOURCE_FREE:
                return 0;  // the state belongs to the reader
            case ZIP_SOURCE_SEEK: {
                const zip_int64_t nuova =
                    zip_source_seek_compute_offset(s->posizione, s->sorgente.Dimensione, dati, lunghezza, &s->errore);
                if (nuova < 0) return -1;
                s->posizione = static_cast<std::uint64_t>(nuova);
                return 0;
            }
            case ZIP_SOURCE_TELL:
                return static_cast<zip_int64_t>(s->posizione);
            case ZIP_SOURCE_SUPPORTS:
                return ZIP_SOURCE_SUPPORTS_SEEKABLE | ZIP_SOURCE_MAKE_COMMAND_BITMASK(ZIP_SOURCE_ACCEPT_EMPTY);
            case ZIP_SOURCE_ACCEPT_EMPTY:
                return 0;  // an empty file is no archive (it lacks even the end record)
            default:
                zip_error_set(&s->errore, ZIP_ER_OPNOTSUPP, 0);
                return -1;
        }
    } catch (...) {
        s->eccezione = std::current_exception();
        zip_error_set(&s->errore, ZIP_ER_READ, EIO);
        return -1;
    }
}

// The owner of an open entry.
class TFileZip {
public:
    explicit TFileZip(zip_file_t* f) : f_(f) {}
    ~TFileZip() {
        if (f_) zip_fclose(f_);
    }
    TFileZip(const TFileZip&) = delete;
    TFileZip& operator=(const TFileZip&) = delete;
    zip_file_t* get() const { return f_; }

private:
    zip_file_t* f_;
};

}  // namespace

TSorgenteZip SorgenteDaMemoria(std::string dati) {
    auto d = std::make_shared<const std::string>(std::move(dati));
    TSorgenteZip s;
    s.Dimensione = d->size();
    s.LeggiDa = [d](std::uint64_t posizione, char* buffer, std::size_t n) -> std::size_t {
        if (posizione >= d->size()) return 0;
        const std::size_t quanti = static_cast<std::size_t>(std::min<std::uint64_t>(n, d->size() - posizione));
        std::memcpy(buffer, d->data() + posizione, quanti);
        return quanti;
    };
    return s;
}

void TipoDaAttributi(const std::string& nome, std::uint8_t sistema, std::uint32_t attributi, bool& cartella,
                     bool& collegamento) {
    const std::uint32_t tipoUnix = (attributi >> 16) & 0170000;
    const bool unix = sistema == ZIP_OPSYS_UNIX;
    cartella = (!nome.empty() && nome.back() == '/') || (attributi & 0x10) != 0 || (unix && tipoUnix == 0040000);
    collegamento = (attributi & 0x400) != 0 || (unix && tipoUnix == 0120000);
}

TLettoreZip::TLettoreZip(const std::string& percorso) : FNome(percorso) {
    struct stat st {};
    auto fd = std::make_shared<posix::Descrittore>(ApriDaLeggere(percorso, st));
    TSorgenteZip s;
    s.Dimensione = static_cast<std::uint64_t>(st.st_size);
    s.LeggiDa = [fd, percorso](std::uint64_t posizione, char* buffer, std::size_t n) -> std::size_t {
        for (;;) {
            ssize_t r = ::pread(fd->get(), buffer, n, static_cast<off_t>(posizione));
            if (r >= 0) return static_cast<std::size_t>(r);
            if (errno != EINTR) posix::SollevaFile("Unable to read file", percorso, errno);
        }
    };
    Apri(std::move(s));
}

TLettoreZip::TLettoreZip(TSorgenteZip sorgente, std::string nome) : FNome(std::move(nome)) { Apri(std::move(sorgente)); }

TLettoreZip::~TLettoreZip() = default;

void TLettoreZip::Fallisci(const std::string& messaggio) {
    FStato->Rilancia();
    throw EErroreZip(messaggio);
}

void TLettoreZip::Apri(TSorgenteZip sorgente) {
    FStato = std::make_unique<TStato>();
    FStato->sorgente = std::move(sorgente);
    zip_error_t errore;
    zip_error_init(&errore);
    zip_source_t* src = zip_source_function_create(RichiamoSorgente, FStato.get(), &errore);
    if (!src) {
        const std::string testo = zip_error_strerror(&errore);
        zip_error_fini(&errore);
        throw EErroreZip("\"" + FNome + "\": " + testo);
    }
    FStato->archivio = zip_open_from_source(src, ZIP_RDONLY, &errore);
    if (!FStato->archivio) {
        zip_source_free(src);
        const std::string testo = zip_error_strerror(&errore);
        zip_error_fini(&errore);
        Fallisci("\"" + FNome + "\" is not a readable ZIP archive: " + testo);
    }
    zip_error_fini(&errore);

    zip_t* za = FStato->archivio;
    const zip_int64_t quante = zip_get_num_entries(za, 0);
    if (quante < 0) Fallisci("\"" + FNome + "\": the central directory cannot be read");
    FVoci.reserve(static_cast<std::size_t>(quante));
    for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(quante); ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(za, i, ZIP_FL_ENC_RAW, &st) != 0 || !st.name)
            Fallisci("\"" + FNome + "\": entry " + Numero(i) + " of the central directory cannot be read: " +
                     zip_strerror(za));
        TVoceZip v;
        v.Indice = i;
        v.Nome = st.name;
        v.Dimensione = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
        v.DimensioneCompressa = (st.valid & ZIP_STAT_COMP_SIZE) ? st.comp_size : 0;
        v.Crc = (st.valid & ZIP_STAT_CRC) ? st.crc : 0;
        v.Metodo = (st.valid & ZIP_STAT_COMP_METHOD) ? static_cast<std::uint16_t>(st.comp_method) : 0;
        v.Cifrata = (st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE;
        v.Data = (st.valid & ZIP_STAT_MTIME) ? static_cast<std::int64_t>(st.mtime) : 0;
        zip_uint16_t lunghezza = 0;
        const zip_uint8_t* tempo = zip_file_extra_field_get_by_id(za, i, CampoTempo, 0, &lunghezza, ZIP_FL_CENTRAL);
        if (tempo && lunghezza >= 5 && (tempo[0] & 1)) {
            const std::uint32_t u = static_cast<std::uint32_t>(tempo[1]) | (static_cast<std::uint32_t>(tempo[2]) << 8) |
                                    (static_cast<std::uint32_t>(tempo[3]) << 16) |
                                    (static_cast<std::uint32_t>(tempo[4]) << 24);
            v.Data = static_cast<std::int32_t>(u);
        }
        zip_uint8_t sistema = 0;
        zip_uint32_t attributi = 0;
        if (zip_file_get_external_attributes(za, i, 0, &sistema, &attributi) != 0) {
            sistema = 0;
            attributi = 0;
        }
        TipoDaAttributi(v.Nome, sistema, attributi, v.Cartella, v.Collegamento);
        FVoci.push_back(std::move(v));
    }
    FStato->Rilancia();
}

void TLettoreZip::Estrai(const std::string& nome) {
    for (const TVoceZip& v : FVoci)
        if (v.Nome == nome) return EstraiScelte({&v});
    throw EErroreZip("\"" + FNome + "\": no entry named \"" + nome + "\"");
}

void TLettoreZip::EstraiElenco(const std::vector<std::string>& nomi) {
    const std::set<std::string> cercati(nomi.begin(), nomi.end());
    std::vector<const TVoceZip*> scelte;
    for (const TVoceZip& v : FVoci)
        if (cercati.count(v.Nome)) scelte.push_back(&v);
    EstraiScelte(scelte);
}

void TLettoreZip::EstraiIndici(const std::vector<std::uint64_t>& indici) {
    std::vector<bool> scelto(FVoci.size(), false);
    for (std::uint64_t i : indici) {
        if (i >= FVoci.size()) throw EErroreZip("\"" + FNome + "\": no entry " + Numero(i));
        scelto[static_cast<std::size_t>(i)] = true;
    }
    std::vector<const TVoceZip*> scelte;
    for (std::size_t i = 0; i < FVoci.size(); ++i)
        if (scelto[i]) scelte.push_back(&FVoci[i]);
    EstraiScelte(scelte);
}

void TLettoreZip::EstraiScelte(const std::vector<const TVoceZip*>& scelte) {
    FTerminato = false;
    std::uint64_t totale = 0;
    for (const TVoceZip* v : scelte) totale += std::min<std::uint64_t>(v->Dimensione, UINT64_MAX - totale);
    std::uint64_t fatti = 0;
    for (const TVoceZip* v : scelte) {
        if (FTerminato) return;
        EstraiVoce(*v, fatti, totale);
    }
}

void TLettoreZip::EstraiVoce(const TVoceZip& voce, std::uint64_t& fatti, std::uint64_t totale) {
    const std::string chi = "\"" + FNome + "\", entry \"" + voce.Nome + "\": ";
    if (voce.Cifrata) throw EErroreZip(chi + "the entry is encrypted, which is not supported");
    if (voce.Metodo != ZIP_CM_STORE && voce.Metodo != ZIP_CM_DEFLATE)
        throw EErroreZip(chi + "compression method " + Numero(voce.Metodo) +
                         " is not supported (only stored and deflate are)");

    TUscitaZip uscita;
    if (OnCreaFlusso) uscita = OnCreaFlusso(voce);
    if (FTerminato) return;

    TFileZip file(zip_fopen_index(FStato->archivio, voce.Indice, 0));
    if (!file.get()) Fallisci(chi + zip_strerror(FStato->archivio));

    std::unique_ptr<char[]> buffer(new char[PezzoLettura]);
    std::uint64_t letti = 0;
    uLong crc = crc32(0L, Z_NULL, 0);
    std::uint64_t avvisato = fatti;
    for (;;) {
        // One byte past the declared size is enough to tell that there is more.
        const std::uint64_t resto = voce.Dimensione - letti;
        const std::size_t voluti = static_cast<std::size_t>(std::min<std::uint64_t>(PezzoLettura, resto + 1));
        const zip_int64_t n = zip_fread(file.get(), buffer.get(), voluti);
        if (n < 0) Fallisci(chi + zip_file_strerror(file.get()) + " after " + Numero(letti) + " bytes");
        if (n == 0) break;
        std::size_t utili = static_cast<std::size_t>(n);
        const bool troppi = static_cast<std::uint64_t>(n) > resto;
        if (troppi) utili = static_cast<std::size_t>(resto);
        if (utili > 0) {
            if (uscita.Scrivi) uscita.Scrivi(std::string_view(buffer.get(), utili));
            crc = crc32(crc, reinterpret_cast<const Bytef*>(buffer.get()), static_cast<uInt>(utili));
            letti += utili;
            fatti += utili;
        }
        if (troppi)
            throw EErroreZip(chi + Numero(voce.Dimensione) + " bytes declared, more found");
        if (fatti - avvisato >= PassoProgresso) {
            avvisato = fatti;
            if (OnProgresso) OnProgresso(fatti, totale);
            if (FTerminato) return;
        }
    }
    FStato->Rilancia();
    if (letti < voce.Dimensione)
        throw EErroreZip(chi + Numero(voce.Dimensione) + " bytes declared, only " + Numero(letti) + " found");
    if (static_cast<std::uint32_t>(crc) != voce.Crc)
        throw EErroreZip(chi + "CRC-32 mismatch (" + Esadecimale(voce.Crc) + " declared, " +
                         Esadecimale(static_cast<std::uint32_t>(crc)) + " found)");
    if (OnFineFlusso) OnFineFlusso(voce);
    if (OnProgresso) OnProgresso(fatti, totale);
}

}  // namespace corvalent
