#include "archive/zip_writer.h"

#include "archive/worker_pool.h"
#include "archive/zip_time.h"
#include "os/file_io.h"
#include "os/posix_util.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <exception>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <zlib.h>

namespace corvalent {

namespace {

using namespace zip;

// Input of one compression job: large entries are cut into blocks of this
// size. Small enough that a few dozen in flight take a few tens of MiB, large
// enough that the dictionary priming and the sync flush at each block cost
// next to nothing in size.
constexpr std::size_t DimensioneBlocco = 1048576;
// deflate looks back at most 32 KiB: that much of the preceding data primes
// each block.
constexpr std::size_t Finestra = 32768;
// A worker compresses its block in slices of this size and looks for a stop
// request between them.
constexpr std::size_t Fetta = 65536;
// An entry of more than one block whose size at opening reaches this gets
// ZIP64 local fields from the start; it would have to double while being
// read to outgrow the classic ones.
constexpr std::uint64_t SogliaZip64 = std::uint64_t{1} << 31;
constexpr std::uint64_t MassimoVoci16 = 0xFFFFu;

constexpr std::uint16_t BitUtf8 = 0x0800;
constexpr std::uint16_t VersioneBase = 20;   // deflate
constexpr std::uint16_t VersioneZip64 = 45;
constexpr std::uint16_t FattoDaUnix = SistemaUnix << 8;

// Little-endian fields, appended to a header under construction.
struct TCampi {
    std::string b;
    void u16(std::uint64_t v) {
        for (int i = 0; i < 2; ++i) b.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    }
    void u32(std::uint64_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    }
    void u64(std::uint64_t v) {
        for (int i = 0; i < 8; ++i) b.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    }
    void testo(std::string_view s) { b.append(s); }
};

std::uint32_t Limita32(std::uint64_t v) { return v >= Massimo32 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(v); }

// The deflate option bits (1 and 2) that tell how hard the entry was packed.
std::uint16_t BitLivello(int livello) {
    if (livello == 1) return 0x0004;                  // fastest
    if (livello >= 8) return 0x0002;                  // maximum
    return 0;                                         // normal
}

// Owns a raw deflate stream; deflateEnd runs however the job ends.
class TDeflate {
public:
    explicit TDeflate(int livello) {
        if (deflateInit2(&z_, livello, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            throw EErroreZip(gzCompressione, "", "", "Unable to start the compressor (zlib)");
    }
    ~TDeflate() { deflateEnd(&z_); }
    TDeflate(const TDeflate&) = delete;
    TDeflate& operator=(const TDeflate&) = delete;
    z_stream* operator->() { return &z_; }
    z_stream* get() { return &z_; }

private:
    z_stream z_{};
};

// One block of one entry: made by the calling thread, compressed by a worker.
struct TLavoro {
    std::size_t voce = 0;
    bool primo = false;   // the entry's first block
    bool ultimo = false;  // the entry's last block: ends the deflate stream
    int livello = LivelloPiuVeloce;
    std::uint64_t dimensione = 0;  // of the entry when it was opened
    std::string ingresso;    // freed by the worker once compressed
    std::size_t lunghezza = 0;  // of the input
    std::string dizionario;  // up to 32 KiB of data before the block

    // Set by the worker.
    std::string uscita;
    uLong crc = 0;
    std::exception_ptr errore;
    bool fatto = false;  // under the team's mutex
};

// Deflates the block into uscita: with a sync flush at its end, or the final
// block when it is the entry's last. Stops early (leaving the job unusable)
// once the team is stopped.
void Comprimi(TLavoro& l, const TSquadra& squadra) {
    l.crc = crc32(0L, reinterpret_cast<const Bytef*>(l.ingresso.data()), static_cast<uInt>(l.ingresso.size()));
    TDeflate d(l.livello);
    if (!l.dizionario.empty() &&
        deflateSetDictionary(d.get(), reinterpret_cast<const Bytef*>(l.dizionario.data()),
                             static_cast<uInt>(l.dizionario.size())) != Z_OK)
        throw EErroreZip(gzCompressione, "", "", "Unable to prime the compressor (zlib)");
    // Room for the whole result in most cases; it grows if ever needed.
    l.uscita.resize(deflateBound(d.get(), static_cast<uLong>(l.ingresso.size())) + 64);
    std::size_t prodotti = 0;
    std::size_t letti = 0;
    for (;;) {
        if (squadra.Fermo()) return;
        const std::size_t fetta = std::min(Fetta, l.ingresso.size() - letti);
        const bool fine = letti + fetta == l.ingresso.size();
        const int flush = !fine ? Z_NO_FLUSH : l.ultimo ? Z_FINISH : Z_SYNC_FLUSH;
        d->next_in = reinterpret_cast<Bytef*>(l.ingresso.data() + letti);
        d->avail_in = static_cast<uInt>(fetta);
        for (;;) {
            if (prodotti == l.uscita.size()) l.uscita.resize(l.uscita.size() + Fetta);
            d->next_out = reinterpret_cast<Bytef*>(l.uscita.data() + prodotti);
            d->avail_out = static_cast<uInt>(l.uscita.size() - prodotti);
            const int r = deflate(d.get(), flush);
            prodotti = l.uscita.size() - d->avail_out;
            if (r == Z_STREAM_ERROR) throw EErroreZip(gzCompressione, "", "", "Compression failed (zlib)");
            if (flush == Z_FINISH ? r == Z_STREAM_END : (d->avail_in == 0 && d->avail_out != 0)) break;
        }
        letti += fetta;
        if (fine) break;
    }
    l.uscita.resize(prodotti);
    // Blocks wait in order to be written: they hold only what they need.
    l.uscita.shrink_to_fit();
}

// The compressing workers and the queue of blocks they take in the order
// given; the calling thread waits for each in that same order.
class TCompressori {
public:
    explicit TCompressori(unsigned quanti) {
        FSquadra.Avvia(quanti, [this](unsigned) { Lavora(); }, quanti);
    }
    // The workers are stopped (FSquadra goes first): jobs not yet started
    // are dropped, running ones stop at their next slice.
    ~TCompressori() = default;
    TCompressori(const TCompressori&) = delete;
    TCompressori& operator=(const TCompressori&) = delete;

    void Affida(std::shared_ptr<TLavoro> l) {
        {
            std::lock_guard<std::mutex> g(m_);
            coda_.push_back(std::move(l));
        }
        lavoro_.notify_one();
    }
    bool Fatto(const TLavoro& l) {
        std::lock_guard<std::mutex> g(m_);
        return l.fatto;
    }
    void Attendi(const TLavoro& l) {
        std::unique_lock<std::mutex> g(m_);
        fatto_.wait(g, [&] { return l.fatto || chiusa_; });
        // Closed with the job undone: a worker failed outside any job, and
        // the team kept why before it closed the queue.
        if (!l.fatto) std::rethrow_exception(FSquadra.Errore());
    }

private:
    void Lavora() {
        for (;;) {
            std::shared_ptr<TLavoro> l;
            {
                std::unique_lock<std::mutex> g(m_);
                lavoro_.wait(g, [&] { return chiusa_ || !coda_.empty(); });
                if (chiusa_) return;
                l = std::move(coda_.front());
                coda_.pop_front();
            }
            try {
                Comprimi(*l, FSquadra);
            } catch (...) {
                l->errore = std::current_exception();
            }
            // Only the output waits to be written.
            std::string().swap(l->ingresso);
            std::string().swap(l->dizionario);
            {
                std::lock_guard<std::mutex> g(m_);
                l->fatto = true;
            }
            fatto_.notify_all();
        }
    }
    // When the team stops: no job is taken any more.
    void Chiudi() {
        {
            std::lock_guard<std::mutex> g(m_);
            chiusa_ = true;
            coda_.clear();
        }
        lavoro_.notify_all();
        fatto_.notify_all();
    }

    std::mutex m_;
    std::condition_variable lavoro_;
    std::condition_variable fatto_;
    std::deque<std::shared_ptr<TLavoro>> coda_;
    bool chiusa_ = false;
    // Last, so that it stops and joins the workers before the rest goes.
    TSquadra FSquadra{[this] { Chiudi(); }};
};

// Where an entry's bytes come from.
enum TTipoSorgente : std::uint8_t {
    tsCartella = 0,  // the disk file FCartelle[cartella] + *nome (AggiungiFileDa)
    tsPercorso = 1,  // the disk file at the path FTesti[cartella] (AggiungiFile)
    tsMemoria = 2,   // the bytes FTesti[cartella] (AggiungiMemoria)
};

}  // namespace

// One entry as added: where its bytes come from, and what the central
// directory needs of it once written. Kept in 56 bytes: an archive may hold
// hundreds of thousands of entries; the name and the source lie elsewhere.
struct TScrittoreZip::TVoce {
    const std::string* nome = nullptr;
    std::int64_t data = 0;  // Unix seconds
    std::uint64_t compressi = 0;
    std::uint64_t originali = 0;
    std::uint64_t posizione = 0;
    std::uint32_t crc = 0;
    std::uint32_t cartella = 0;  // see TTipoSorgente
    std::uint16_t modo = 0100644;
    std::uint16_t bit = 0;
    std::int8_t livello = LivelloPiuVeloce;
    std::uint8_t tipo = tsCartella;
    bool zip64Locale = false;
};

TScrittoreZip::TScrittoreZip(TUscitaByte uscita, std::uint64_t inizio)
    : FUscita(std::move(uscita)), FInizio(inizio), FPosizione(inizio) {}

TScrittoreZip::~TScrittoreZip() = default;

TScrittoreZip::TVoce& TScrittoreZip::Nuova(const std::string* nome, std::uint32_t cartella, std::uint8_t tipo,
                                           int livello) {
    TVoce v;
    v.nome = nome;
    v.cartella = cartella;
    v.tipo = tipo;
    v.livello = static_cast<std::int8_t>(livello);
    FVoci.push_back(v);
    return FVoci.back();
}

std::string TScrittoreZip::Percorso(const TVoce& v) const {
    return v.tipo == tsCartella ? FCartelle[v.cartella] + *v.nome : FTesti[v.cartella];
}

void TScrittoreZip::AggiungiMemoria(const std::string& nome, std::string dati, int livello) {
    AggiungiMemoria(nome, std::move(dati), livello, SecondiDaMomento(OraCorrente()));
}

void TScrittoreZip::AggiungiMemoria(const std::string& nome, std::string dati, int livello, std::int64_t data) {
    FTesti.push_back(nome);
    const std::string* n = &FTesti.back();
    FTesti.push_back(std::move(dati));
    Nuova(n, static_cast<std::uint32_t>(FTesti.size() - 1), tsMemoria, livello).data = data;
}

void TScrittoreZip::AggiungiFile(const std::string& nome, const std::string& percorso, int livello) {
    FTesti.push_back(nome);
    const std::string* n = &FTesti.back();
    FTesti.push_back(percorso);
    Nuova(n, static_cast<std::uint32_t>(FTesti.size() - 1), tsPercorso, livello);
}

void TScrittoreZip::AggiungiFileDa(const std::string& nome, const std::string& cartella, int livello) {
    if (FCartelle.back() != cartella) FCartelle.push_back(cartella);
    Nuova(&nome, static_cast<std::uint32_t>(FCartelle.size() - 1), tsCartella, livello);
}

void TScrittoreZip::Riserva(std::size_t voci) { FVoci.reserve(voci); }

void TScrittoreZip::ImpostaLavoratori(int quanti) { FLavoratori = std::max(0, quanti); }

void TScrittoreZip::Emetti(std::string_view dati) {
    if (dati.empty()) return;
    FUscita.Scrivi(dati);
    FPosizione += dati.size();
}

namespace {

// The extended-timestamp field: the modification time alone (flag bit 0), in
// the same form in the local header and in the central directory.
void CampoTempoUnix(TCampi& c, std::int64_t data) {
    if (data < INT32_MIN || data > INT32_MAX) return;
    c.u16(CampoTempo);
    c.u16(5);
    c.b.push_back(1);
    c.u32(static_cast<std::uint32_t>(static_cast<std::int32_t>(data)));
}

}  // namespace

// One run of ScriviTutto: the workers, the blocks in flight (oldest first),
// and the entry being written out (the oldest in flight): its bytes reported,
// and its size when it was opened.
struct TScrittoreZip::TScrittura {
    explicit TScrittura(int lavoratori)
        : squadra(static_cast<unsigned>(lavoratori)), inVoloMassimo(static_cast<std::size_t>(lavoratori) + 4) {}

    TCompressori squadra;
    // Enough blocks in flight to keep every worker busy while the calling
    // thread reads and writes; no more, so memory stays bounded.
    const std::size_t inVoloMassimo;
    std::deque<std::shared_ptr<TLavoro>> inVolo;
    std::uint64_t avvisato = 0;
    std::uint64_t dimensione = 0;

    double Percentuale(std::uint64_t originali) const {
        return dimensione == 0 ? 100.0 : 100.0 * static_cast<double>(originali) / static_cast<double>(dimensione);
    }
};

namespace {

// Keeps in finestra the last 32 KiB of the data read so far, blocco being
// the latest block.
void AggiornaFinestra(std::string& finestra, const std::string& blocco) {
    if (blocco.size() >= Finestra) {
        finestra.assign(blocco, blocco.size() - Finestra, Finestra);
    } else {
        finestra += blocco;
        if (finestra.size() > Finestra) finestra.erase(0, finestra.size() - Finestra);
    }
}

}  // namespace

void TScrittoreZip::ScriviTutto() {
    FTerminato = false;
    int lavoratori = FLavoratori;
    if (lavoratori <= 0) lavoratori = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    TScrittura s(lavoratori);
    for (std::size_t i = 0; i < FVoci.size(); ++i)
        if (!AffidaVoce(i, s)) return;
    while (!s.inVolo.empty())
        if (!ScriviPrimo(s)) return;

    const std::uint64_t inizioDirectory = FPosizione;
    for (const TVoce& v : FVoci) ScriviCentrale(v);
    ScriviFine(inizioDirectory);
}

bool TScrittoreZip::AffidaVoce(std::size_t indice, TScrittura& s) {
    TVoce& v = FVoci[indice];
    posix::Descrittore fd;
    std::string percorso;
    const std::string* dati = v.tipo == tsMemoria ? &FTesti[v.cartella] : nullptr;
    std::uint64_t dimensioneVoce = dati ? dati->size() : 0;
    if (!dati) {
        percorso = Percorso(v);
        struct stat st {};
        fd = ApriDaLeggere(percorso, st);
        ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
        dimensioneVoce = static_cast<std::uint64_t>(st.st_size);
        v.data = st.st_mtim.tv_sec;
        v.modo = static_cast<std::uint16_t>(S_IFREG | (st.st_mode & 07777));
    }

    std::string finestra;  // the last 32 KiB read
    std::size_t letti = 0;  // of the bytes in memory
    for (bool primo = true;; primo = false) {
        // The first block asks for one byte more than the size, so that a
        // file that fits one block is known to end there.
        const std::size_t quanti =
            primo ? static_cast<std::size_t>(std::min<std::uint64_t>(DimensioneBlocco, dimensioneVoce + 1))
                  : DimensioneBlocco;
        auto l = std::make_shared<TLavoro>();
        l->voce = indice;
        l->primo = primo;
        l->livello = v.livello;
        l->dimensione = dimensioneVoce;
        l->dizionario = finestra;
        std::size_t n;
        if (!dati) {
            l->ingresso.resize(quanti);
            n = LeggiPieno(fd.get(), l->ingresso.data(), quanti, percorso);
            l->ingresso.resize(n);
        } else {
            n = std::min(quanti, dati->size() - letti);
            l->ingresso.assign(*dati, letti, n);
            letti += n;
        }
        l->lunghezza = n;
        l->ultimo = n < quanti;
        if (!l->ultimo) AggiornaFinestra(finestra, l->ingresso);
        s.inVolo.push_back(l);
        s.squadra.Affida(std::move(l));
        // Write what is finished; wait only when the limit is reached.
        while (!s.inVolo.empty() && (s.inVolo.size() >= s.inVoloMassimo || s.squadra.Fatto(*s.inVolo.front())))
            if (!ScriviPrimo(s)) return false;
        if (n < quanti) return true;
    }
}

bool TScrittoreZip::ScriviPrimo(TScrittura& s) {
    std::shared_ptr<TLavoro> l = std::move(s.inVolo.front());
    s.inVolo.pop_front();
    s.squadra.Attendi(*l);
    if (l->errore) std::rethrow_exception(l->errore);
    TVoce& v = FVoci[l->voce];
    const std::uint64_t n = l->lunghezza;

    if (l->primo) {
        if (OnInizioVoce) OnInizioVoce(*v.nome);
        if (FTerminato) return false;
        s.avvisato = 0;
        s.dimensione = l->dimensione;
        ScriviIntestazioneLocale(v, l->dimensione, l->ultimo, l->crc, l->uscita.size(), n);
    }

    Emetti(l->uscita);
    v.compressi += l->uscita.size();
    v.originali += n;
    v.crc = static_cast<std::uint32_t>(crc32_combine(v.crc, l->crc, static_cast<z_off_t>(n)));
    // The job's memory goes back before the next one is waited for.
    std::string().swap(l->uscita);

    if (v.originali - s.avvisato >= PassoProgresso) {
        s.avvisato = v.originali;
        if (OnProgresso) OnProgresso(s.Percentuale(v.originali));
        if (FTerminato) return false;
    }
    return !l->ultimo || ChiudiVoce(v, s);
}

void TScrittoreZip::ScriviIntestazioneLocale(TVoce& v, std::uint64_t dimensione, bool soloBlocco, std::uint32_t crc,
                                             std::uint64_t compressi, std::uint64_t originali) {
    v.posizione = FPosizione;
    v.bit = BitUtf8 | BitLivello(v.livello);
    if (!soloBlocco) {
        v.bit |= BitDescrittore;
        v.zip64Locale = dimensione >= SogliaZip64;
    }
    const std::uint16_t versione = v.zip64Locale ? VersioneZip64 : VersioneBase;
    v.crc = 0;
    v.compressi = 0;
    v.originali = 0;

    TCampi extra;
    if (v.zip64Locale) {
        // The sizes follow in the data descriptor.
        extra.u16(CampoZip64);
        extra.u16(16);
        extra.u64(0);
        extra.u64(0);
    }
    CampoTempoUnix(extra, v.data);
    const TDataDos dos = DataDosDa(v.data);
    TCampi h;
    h.u32(FirmaLocale);
    h.u16(versione);
    h.u16(v.bit);
    h.u16(MetodoDeflate);
    h.u16(dos.Ora);
    h.u16(dos.Data);
    if (soloBlocco) {
        h.u32(crc);
        h.u32(compressi);
        h.u32(originali);
    } else {
        h.u32(0);
        h.u32(v.zip64Locale ? Massimo32 : 0);
        h.u32(v.zip64Locale ? Massimo32 : 0);
    }
    h.u16(v.nome->size());
    h.u16(extra.b.size());
    h.testo(*v.nome);
    h.testo(extra.b);
    Emetti(h.b);
}

bool TScrittoreZip::ChiudiVoce(TVoce& v, TScrittura& s) {
    if (v.bit & BitDescrittore) {
        if (!v.zip64Locale && (v.originali >= Massimo32 || v.compressi >= Massimo32))
            throw EErroreZip(gzCresciuto, v.tipo == tsMemoria ? *v.nome : Percorso(v), *v.nome,
                             "Unable to archive \"" + *v.nome + "\": the file grew past 4 GiB while it was being read");
        TCampi d;
        d.u32(FirmaDescrittore);
        d.u32(v.crc);
        if (v.zip64Locale) {
            d.u64(v.compressi);
            d.u64(v.originali);
        } else {
            d.u32(v.compressi);
            d.u32(v.originali);
        }
        Emetti(d.b);
    }
    if (s.avvisato > 0 && s.avvisato != v.originali) {
        if (OnProgresso) OnProgresso(s.Percentuale(v.originali));
        if (FTerminato) return false;
    }
    // The source's bytes are no longer needed.
    if (v.tipo == tsMemoria) std::string().swap(FTesti[v.cartella]);
    return true;
}

void TScrittoreZip::ScriviCentrale(const TVoce& v) {
    TCampi extra;
    const bool grandi = v.originali >= Massimo32 || v.compressi >= Massimo32 || v.posizione >= Massimo32;
    if (grandi) {
        TCampi z;
        if (v.originali >= Massimo32) z.u64(v.originali);
        if (v.compressi >= Massimo32) z.u64(v.compressi);
        if (v.posizione >= Massimo32) z.u64(v.posizione);
        extra.u16(CampoZip64);
        extra.u16(z.b.size());
        extra.testo(z.b);
    }
    CampoTempoUnix(extra, v.data);
    const std::uint16_t versione = grandi || v.zip64Locale ? VersioneZip64 : VersioneBase;
    const TDataDos dos = DataDosDa(v.data);
    TCampi h;
    h.u32(FirmaCentrale);
    h.u16(FattoDaUnix | VersioneZip64);
    h.u16(versione);
    h.u16(v.bit);
    h.u16(MetodoDeflate);
    h.u16(dos.Ora);
    h.u16(dos.Data);
    h.u32(v.crc);
    h.u32(Limita32(v.compressi));
    h.u32(Limita32(v.originali));
    h.u16(v.nome->size());
    h.u16(extra.b.size());
    h.u16(0);  // comment
    h.u16(0);  // disk
    h.u16(0);  // internal attributes
    h.u32(static_cast<std::uint64_t>(v.modo) << 16);
    h.u32(Limita32(v.posizione));
    h.testo(*v.nome);
    h.testo(extra.b);
    Emetti(h.b);
}

void TScrittoreZip::ScriviFine(std::uint64_t inizioDirectory) {
    const std::uint64_t fineDirectory = FPosizione;
    const std::uint64_t dimensioneDirectory = fineDirectory - inizioDirectory;
    const std::uint64_t voci = FVoci.size();

    TCampi f;
    if (voci >= MassimoVoci16 || dimensioneDirectory >= Massimo32 || inizioDirectory >= Massimo32) {
        f.u32(FirmaFine64);
        f.u64(44);  // the size of the rest of this record
        f.u16(FattoDaUnix | VersioneZip64);
        f.u16(VersioneZip64);
        f.u32(0);  // this disk
        f.u32(0);  // the disk where the directory starts
        f.u64(voci);
        f.u64(voci);
        f.u64(dimensioneDirectory);
        f.u64(inizioDirectory);
        f.u32(FirmaLocalizzatore64);
        f.u32(0);  // the disk of the record above
        f.u64(fineDirectory);
        f.u32(1);  // disks in all
    }
    f.u32(FirmaFine);
    f.u16(0);
    f.u16(0);
    f.u16(std::min(voci, MassimoVoci16));
    f.u16(std::min(voci, MassimoVoci16));
    f.u32(Limita32(dimensioneDirectory));
    f.u32(Limita32(inizioDirectory));
    f.u16(0);  // comment
    Emetti(f.b);
}

}  // namespace corvalent
