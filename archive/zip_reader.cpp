#include "archive/zip_reader.h"

#include "archive/zip_time.h"
#include "os/file_io.h"
#include "os/posix_util.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <unordered_set>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace corvalent {

namespace {

using namespace zip;

// Bytes read from the archive at a time when extracting; inflate writes at
// most this much before the output sees it.
constexpr std::size_t PezzoLettura = 262144;
// The central directory is read in pieces of this size.
constexpr std::size_t PezzoDirectory = 1048576;

constexpr std::size_t DimFine = 22;
constexpr std::size_t DimFine64 = 56;
constexpr std::size_t DimLocalizzatore = 20;
constexpr std::size_t DimCentrale = 46;
constexpr std::size_t DimLocale = 30;
constexpr std::size_t MassimoCommento = 65535;

constexpr std::uint16_t BitCifrata = 0x0001;
constexpr std::uint16_t BitCifraturaForte = 0x0040;
constexpr std::uint64_t Massimo16 = 0xFFFF;
constexpr std::uint64_t MassimoFirmato = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

constexpr std::uint16_t MetodoMemorizzato = 0;

// The flags of an entry as kept.
constexpr std::uint8_t SegnoCifrata = 1;
constexpr std::uint8_t SegnoCartella = 2;
constexpr std::uint8_t SegnoCollegamento = 4;

std::string Numero(std::uint64_t n) { return std::to_string(n); }

std::string Esadecimale(std::uint32_t n) {
    char testo[16];
    std::snprintf(testo, sizeof testo, "%08" PRIx32, n);
    return testo;
}

// A little-endian field of n bytes; the caller has checked the bounds.
std::uint64_t Le(std::string_view s, std::size_t at, int n) {
    std::uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + static_cast<std::size_t>(i)]);
    return v;
}


// The extra field of that id in a block of extra fields; false when absent.
// A field that runs past the block ends the search.
bool CampoExtra(std::string_view extra, std::uint16_t id, std::string_view& campo) {
    std::size_t at = 0;
    while (extra.size() - at >= 4) {
        const auto fid = static_cast<std::uint16_t>(Le(extra, at, 2));
        const auto lunghezza = static_cast<std::size_t>(Le(extra, at + 2, 2));
        if (extra.size() - at - 4 < lunghezza) return false;
        if (fid == id) {
            campo = extra.substr(at + 4, lunghezza);
            return true;
        }
        at += 4 + lunghezza;
    }
    return false;
}

// Reads up to n bytes at the offset, as many as the source has.
std::string LeggiDa(const TSorgenteZip& sorgente, std::uint64_t posizione, std::size_t n) {
    std::string dati(n, '\0');
    std::size_t letti = 0;
    while (letti < n) {
        const std::size_t r = sorgente.LeggiDa(posizione + letti, dati.data() + letti, n - letti);
        if (r == 0) break;
        letti += std::min(r, n - letti);
    }
    dati.resize(letti);
    return dati;
}

// Owns a raw inflate stream; inflateEnd runs however the entry ends (an
// output or an event may raise).
class TInflate {
public:
    TInflate() {
        if (inflateInit2(&z_, -15) != Z_OK)
            throw EErroreZip(gzCompressione, "", "", "Unable to start the decompressor (zlib)");
    }
    ~TInflate() { inflateEnd(&z_); }
    TInflate(const TInflate&) = delete;
    TInflate& operator=(const TInflate&) = delete;
    z_stream* get() { return &z_; }

private:
    z_stream z_{};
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

void TipoDaAttributi(std::string_view nome, std::uint8_t sistema, std::uint32_t attributi, bool& cartella,
                     bool& collegamento) {
    const std::uint32_t tipoUnix = (attributi >> 16) & 0170000;
    const bool unix = sistema == SistemaUnix;
    cartella = (!nome.empty() && nome.back() == '/') || (attributi & 0x10) != 0 || (unix && tipoUnix == 0040000);
    collegamento = (attributi & 0x400) != 0 || (unix && tipoUnix == 0120000);
}

TLettoreZip::TLettoreZip(const std::string& percorso) : FNome(percorso) {
    struct stat st {};
    auto fd = std::make_shared<posix::Descrittore>(ApriDaLeggere(percorso, st));
    FSorgente.Dimensione = static_cast<std::uint64_t>(st.st_size);
    FSorgente.LeggiDa = [fd, percorso](std::uint64_t posizione, char* buffer, std::size_t n) -> std::size_t {
        for (;;) {
            ssize_t r = ::pread(fd->get(), buffer, n, static_cast<off_t>(posizione));
            if (r >= 0) return static_cast<std::size_t>(r);
            if (errno != EINTR) posix::SollevaFile(ofLeggi, percorso, errno);
        }
    };
    Apri();
}

TLettoreZip::TLettoreZip(TSorgenteZip sorgente, std::string nome)
    : FNome(std::move(nome)), FSorgente(std::move(sorgente)) {
    Apri();
}

TLettoreZip::~TLettoreZip() = default;

// What the end records say of the archive: the classic record's fields,
// replaced by the ZIP64 record's when there is one.
struct TLettoreZip::TFine {
    std::uint64_t disco = 0;
    std::uint64_t discoDirectory = 0;
    std::uint64_t vociDisco = 0;
    std::uint64_t voci = 0;
    std::uint64_t dimensioneDirectory = 0;
    std::uint64_t inizioDirectory = 0;
    std::uint64_t fineDirectory = 0;  // where the end record (or the ZIP64 one) begins
};

void TLettoreZip::NonValido(const std::string& perche) const {
    throw EErroreZip(gzNonValido, FNome, "", "\"" + FNome + "\" is not a readable ZIP archive: " + perche);
}

void TLettoreZip::Diviso() const {
    throw EErroreZip(gzDiviso, FNome, "",
                     "\"" + FNome + "\" is not a readable ZIP archive: archives split over several disks are not supported");
}

std::string TLettoreZip::LeggiTutto(std::uint64_t posizione, std::size_t n) const {
    std::string dati = LeggiDa(FSorgente, posizione, n);
    if (dati.size() != n) NonValido("the file ends at " + Numero(posizione + dati.size()) + ", sooner than its size");
    return dati;
}

void TLettoreZip::Apri() {
    const TFine f = LeggiFine();
    FInizioDirectory = f.inizioDirectory;
    LeggiDirectory(f);
    ControllaVoci();
}

TLettoreZip::TFine TLettoreZip::LeggiFine() const {
    const std::uint64_t dimensione = FSorgente.Dimensione;
    // The end record: the last one whose comment ends exactly at the end of
    // the file.
    if (dimensione < DimFine) NonValido("the file is too short to be one (" + Numero(dimensione) + " bytes)");
    const std::size_t coda = static_cast<std::size_t>(std::min<std::uint64_t>(dimensione, DimFine + MassimoCommento));
    const std::uint64_t inizioCoda = dimensione - coda;
    const std::string fine = LeggiTutto(inizioCoda, coda);
    std::size_t p = coda - DimFine;
    for (;; --p) {
        if (Le(fine, p, 4) == FirmaFine && p + DimFine + Le(fine, p + 20, 2) == coda) break;
        if (p == 0) NonValido("no end-of-central-directory record closes the file");
    }
    const std::uint64_t posizioneFine = inizioCoda + p;
    TFine f;
    f.disco = Le(fine, p + 4, 2);
    f.discoDirectory = Le(fine, p + 6, 2);
    f.vociDisco = Le(fine, p + 8, 2);
    f.voci = Le(fine, p + 10, 2);
    f.dimensioneDirectory = Le(fine, p + 12, 4);
    f.inizioDirectory = Le(fine, p + 16, 4);
    f.fineDirectory = posizioneFine;
    LeggiFine64(posizioneFine, f);

    if (f.disco != 0 || f.discoDirectory != 0 || f.vociDisco != f.voci) Diviso();
    if (f.inizioDirectory > f.fineDirectory || f.fineDirectory - f.inizioDirectory != f.dimensioneDirectory)
        NonValido("the central directory (" + Numero(f.dimensioneDirectory) + " bytes at " +
                  Numero(f.inizioDirectory) + ") does not end where the end record begins (" +
                  Numero(f.fineDirectory) + ")");
    if (f.voci > f.dimensioneDirectory / DimCentrale)
        NonValido("the end record counts " + Numero(f.voci) + " entries, more than " +
                  Numero(f.dimensioneDirectory) + " bytes of central directory can hold");
    return f;
}

void TLettoreZip::LeggiFine64(std::uint64_t posizioneFine, TFine& f) const {
    // The locator right before the end record names the ZIP64 end record,
    // which must lie right before the locator. Its values replace the
    // classic ones, which must agree with them or hold the "see ZIP64"
    // marker.
    std::string localizzatore;
    if (posizioneFine >= DimLocalizzatore)
        localizzatore = LeggiTutto(posizioneFine - DimLocalizzatore, DimLocalizzatore);
    if (localizzatore.empty() || Le(localizzatore, 0, 4) != FirmaLocalizzatore64) return;
    const std::uint64_t posizione64 = Le(localizzatore, 8, 8);
    const std::uint64_t dischi = Le(localizzatore, 16, 4);
    if (Le(localizzatore, 4, 4) != 0 || dischi > 1) Diviso();
    const std::uint64_t fine64 = posizioneFine - DimLocalizzatore;
    if (fine64 < DimFine64 || posizione64 > fine64 - DimFine64)
        NonValido("the ZIP64 end record at " + Numero(posizione64) + " is out of place");
    const std::string r = LeggiTutto(posizione64, DimFine64);
    if (Le(r, 0, 4) != FirmaFine64 || Le(r, 4, 8) != fine64 - posizione64 - 12)
        NonValido("no ZIP64 end record right before its locator at " + Numero(fine64));
    auto Concorda = [&](std::uint64_t classico, std::uint64_t esteso, std::uint64_t segno, const char* cosa) {
        if (classico != segno && classico != esteso)
            NonValido(std::string("the end records disagree on the ") + cosa + " (" + Numero(classico) + " and " +
                      Numero(esteso) + ")");
        return esteso;
    };
    f.disco = Concorda(f.disco, Le(r, 16, 4), Massimo16, "disk number");
    f.discoDirectory = Concorda(f.discoDirectory, Le(r, 20, 4), Massimo16, "disk of the central directory");
    f.vociDisco = Concorda(f.vociDisco, Le(r, 24, 8), Massimo16, "entries on this disk");
    f.voci = Concorda(f.voci, Le(r, 32, 8), Massimo16, "number of entries");
    f.dimensioneDirectory =
        Concorda(f.dimensioneDirectory, Le(r, 40, 8), Massimo32, "size of the central directory");
    f.inizioDirectory = Concorda(f.inizioDirectory, Le(r, 48, 8), Massimo32, "offset of the central directory");
    f.fineDirectory = posizione64;
}

void TLettoreZip::LeggiDirectory(const TFine& f) {
    // The central directory, read in pieces from its start to its end.
    std::string pezzo;
    std::uint64_t inizioPezzo = f.inizioDirectory;
    auto Prendi = [&](std::uint64_t posizione, std::size_t n) -> std::string_view {
        if (posizione < inizioPezzo || posizione + n > inizioPezzo + pezzo.size()) {
            const std::size_t quanti = static_cast<std::size_t>(
                std::min<std::uint64_t>(std::max(n, PezzoDirectory), f.fineDirectory - posizione));
            pezzo = LeggiTutto(posizione, quanti);
            inizioPezzo = posizione;
        }
        return std::string_view(pezzo).substr(static_cast<std::size_t>(posizione - inizioPezzo), n);
    };
    FVoci.reserve(static_cast<std::size_t>(f.voci));
    FNomi = std::make_shared<TDepositoNomi>();
    std::uint64_t somma = 0;
    std::uint64_t at = f.inizioDirectory;
    for (std::uint64_t i = 0; i < f.voci; ++i) {
        auto Qui = [&] { return "entry " + Numero(i) + " of the central directory"; };
        if (f.fineDirectory - at < DimCentrale) NonValido(Qui() + " runs past its end");
        const std::string_view h = Prendi(at, DimCentrale);
        if (Le(h, 0, 4) != FirmaCentrale) NonValido(Qui() + " is missing (no header at " + Numero(at) + ")");
        const auto lunghezzaNome = static_cast<std::size_t>(Le(h, 28, 2));
        const auto lunghezzaExtra = static_cast<std::size_t>(Le(h, 30, 2));
        const auto lunghezzaCommento = static_cast<std::size_t>(Le(h, 32, 2));
        const std::size_t tutta = DimCentrale + lunghezzaNome + lunghezzaExtra + lunghezzaCommento;
        if (f.fineDirectory - at < tutta) NonValido(Qui() + " runs past its end");
        AggiungiCentrale(Prendi(at, tutta), lunghezzaNome, lunghezzaExtra, i, somma);
        at += tutta;
    }
    if (at != f.fineDirectory)
        NonValido("the central directory holds more than the " + Numero(f.voci) + " entries the end record counts");
}

void TLettoreZip::AggiungiCentrale(std::string_view intera, std::size_t lunghezzaNome, std::size_t lunghezzaExtra,
                                   std::uint64_t i, std::uint64_t& somma) {
    auto Qui = [&] { return "entry " + Numero(i) + " of the central directory"; };
    TVoceInterna v;
    v.Sistema = static_cast<std::uint8_t>(Le(intera, 4, 2) >> 8);
    v.Bit = static_cast<std::uint16_t>(Le(intera, 8, 2));
    v.Metodo = static_cast<std::uint16_t>(Le(intera, 10, 2));
    TDataDos dos;
    dos.Ora = static_cast<std::uint16_t>(Le(intera, 12, 2));
    dos.Data = static_cast<std::uint16_t>(Le(intera, 14, 2));
    v.Crc = static_cast<std::uint32_t>(Le(intera, 16, 4));
    v.DimensioneCompressa = Le(intera, 20, 4);
    v.Dimensione = Le(intera, 24, 4);
    std::uint64_t discoVoce = Le(intera, 34, 2);
    v.Attributi = static_cast<std::uint32_t>(Le(intera, 38, 4));
    v.Posizione = Le(intera, 42, 4);
    const std::string_view nome = intera.substr(DimCentrale, lunghezzaNome);
    const std::string_view extra = intera.substr(DimCentrale + lunghezzaNome, lunghezzaExtra);
    if (v.Bit & (BitCifrata | BitCifraturaForte)) v.Segni |= SegnoCifrata;

    // The ZIP64 field holds, in this order, each value whose classic
    // field is full.
    std::string_view z64;
    const bool conZip64 = CampoExtra(extra, CampoZip64, z64);
    std::size_t k = 0;
    auto Esteso = [&](std::uint64_t& valore, std::uint64_t segno, const char* cosa) {
        if (valore != segno) return;
        if (!conZip64 || z64.size() - k < (segno == Massimo16 ? 4u : 8u))
            NonValido(Qui() + " (\"" + NomeLeggibile(nome) + "\") lacks its ZIP64 " + cosa);
        const int n = segno == Massimo16 ? 4 : 8;
        valore = Le(z64, k, n);
        k += static_cast<std::size_t>(n);
    };
    Esteso(v.Dimensione, Massimo32, "size");
    Esteso(v.DimensioneCompressa, Massimo32, "compressed size");
    Esteso(v.Posizione, Massimo32, "offset");
    Esteso(discoVoce, Massimo16, "disk number");
    if (discoVoce != 0) Diviso();

    // Sizes that a signed 64-bit count holds, and so does their sum.
    if (v.Dimensione > MassimoFirmato || v.DimensioneCompressa > MassimoFirmato ||
        v.Dimensione > MassimoFirmato - somma)
        NonValido("the declared sizes overflow 64 bits (\"" + NomeLeggibile(nome) + "\": " + Numero(v.Dimensione) +
                  " bytes)");
    somma += v.Dimensione;

    std::string_view tempo;
    if (CampoExtra(extra, CampoTempo, tempo) && tempo.size() >= 5 && (static_cast<unsigned char>(tempo[0]) & 1))
        v.Data = static_cast<std::int32_t>(static_cast<std::uint32_t>(Le(tempo, 1, 4)));
    else
        v.Data = SecondiDaDos(dos);
    bool cartella = false, collegamento = false;
    TipoDaAttributi(nome, v.Sistema, v.Attributi, cartella, collegamento);
    if (cartella) v.Segni |= SegnoCartella;
    if (collegamento) v.Segni |= SegnoCollegamento;
    v.Nome = FNomi->Aggiungi(nome);
    FVoci.push_back(v);
}

void TLettoreZip::ControllaVoci() {
    // Every local header, and the stretch of the file each entry takes: from
    // its local header to the end of its data, in the order of the file.
    std::vector<std::uint64_t> ordine(FVoci.size());
    for (std::size_t i = 0; i < FVoci.size(); ++i) {
        FVoci[i].ExtraLocale = LeggiIntestazioneLocale(FVoci[i], FInizioDirectory);
        ordine[i] = i;
    }
    auto Fine = [this](std::uint64_t i) {
        const TVoceInterna& v = FVoci[i];
        return v.Posizione + DimLocale + TDepositoNomi::Testo(v.Nome).size() + v.ExtraLocale + v.DimensioneCompressa;
    };
    std::sort(ordine.begin(), ordine.end(), [this](std::uint64_t a, std::uint64_t b) {
        return FVoci[a].Posizione != FVoci[b].Posizione ? FVoci[a].Posizione < FVoci[b].Posizione : a < b;
    });
    for (std::size_t i = 1; i < ordine.size(); ++i)
        if (FVoci[ordine[i]].Posizione < Fine(ordine[i - 1]))
            NonValido("entries \"" + NomeLeggibile(NomeVoce(ordine[i - 1])) + "\" and \"" +
                      NomeLeggibile(NomeVoce(ordine[i])) + "\" overlap at " + Numero(FVoci[ordine[i]].Posizione));
}

std::uint16_t TLettoreZip::LeggiIntestazioneLocale(const TVoceInterna& voce, std::uint64_t fineArea) const {
    const std::string_view nomeVoce = TDepositoNomi::Testo(voce.Nome);
    // The message's beginning is made only when something is wrong.
    auto Rotto = [&](const std::string& perche) {
        const std::string leggibile = NomeLeggibile(nomeVoce);
        throw EErroreZip(gzVoceDanneggiata, FNome, leggibile,
                         "\"" + FNome + "\" is not a readable ZIP archive: entry \"" + leggibile + "\" " + perche);
    };
    if (voce.Posizione > fineArea || fineArea - voce.Posizione < DimLocale)
        Rotto("has its header at " + Numero(voce.Posizione) + ", outside the entries' area");
    // Mostly one read: the header, the name and some room for the extra
    // field, into a buffer of this thread's that stays for the next entry.
    const std::uint64_t spazio = fineArea - voce.Posizione;
    thread_local std::string h;
    h.resize(static_cast<std::size_t>(std::min<std::uint64_t>(spazio, DimLocale + nomeVoce.size() + 256)));
    std::size_t letti = 0;
    while (letti < h.size()) {
        const std::size_t r = FSorgente.LeggiDa(voce.Posizione + letti, h.data() + letti, h.size() - letti);
        if (r == 0) break;
        letti += std::min(r, h.size() - letti);
    }
    h.resize(letti);
    if (h.size() < DimLocale) Rotto("has its header cut short");
    if (Le(h, 0, 4) != FirmaLocale) Rotto("has no local header at " + Numero(voce.Posizione));
    const auto bit = static_cast<std::uint16_t>(Le(h, 6, 2));
    const auto metodo = static_cast<std::uint16_t>(Le(h, 8, 2));
    const auto lunghezzaNome = static_cast<std::size_t>(Le(h, 26, 2));
    const auto lunghezzaExtra = static_cast<std::size_t>(Le(h, 28, 2));
    const std::uint64_t intestazione = DimLocale + lunghezzaNome + lunghezzaExtra;
    if (spazio < intestazione) Rotto("has a local header that runs into the central directory");
    if (h.size() < intestazione) {
        const std::string resto =
            LeggiDa(FSorgente, voce.Posizione + h.size(), static_cast<std::size_t>(intestazione - h.size()));
        h += resto;
        if (h.size() < intestazione) Rotto("has its header cut short");
    }
    const std::string_view nome = std::string_view(h).substr(DimLocale, lunghezzaNome);
    if (nome != nomeVoce) Rotto("is named \"" + NomeLeggibile(nome) + "\" in its local header");
    if (metodo != voce.Metodo)
        Rotto("has method " + Numero(metodo) + " in its local header, " + Numero(voce.Metodo) + " in the directory");
    if ((bit & BitCifrata) != (voce.Bit & BitCifrata)) Rotto("is encrypted in one header and not in the other");
    // Without a data descriptor the local header carries the CRC and the
    // sizes too (the sizes in its ZIP64 field when they are full).
    if (!(bit & BitDescrittore)) {
        const std::string_view extra = std::string_view(h).substr(DimLocale + lunghezzaNome, lunghezzaExtra);
        std::uint64_t compressi = Le(h, 18, 4);
        std::uint64_t originali = Le(h, 22, 4);
        std::string_view z64;
        if (compressi == Massimo32 || originali == Massimo32) {
            // "See the ZIP64 field"; without one the header gives no sizes.
            if (CampoExtra(extra, CampoZip64, z64) && z64.size() >= 16) {
                originali = Le(z64, 0, 8);
                compressi = Le(z64, 8, 8);
            } else {
                originali = voce.Dimensione;
                compressi = voce.DimensioneCompressa;
            }
        }
        if (Le(h, 14, 4) != voce.Crc || compressi != voce.DimensioneCompressa || originali != voce.Dimensione)
            Rotto("has a local header whose CRC-32 or sizes differ from the directory's");
    }
    const std::uint64_t dati = voce.Posizione + intestazione;
    if (fineArea - dati < voce.DimensioneCompressa)
        Rotto("has " + Numero(voce.DimensioneCompressa) + " compressed bytes at " + Numero(dati) +
              ", past the entries' area");
    return static_cast<std::uint16_t>(lunghezzaExtra);
}

void TLettoreZip::Riempi(std::uint64_t indice, TVoceZip& voce) const {
    const TVoceInterna& v = FVoci[static_cast<std::size_t>(indice)];
    voce.Indice = indice;
    voce.Nome.assign(TDepositoNomi::Testo(v.Nome));
    voce.Dimensione = v.Dimensione;
    voce.DimensioneCompressa = v.DimensioneCompressa;
    voce.Data = v.Data;
    voce.Crc = v.Crc;
    voce.Metodo = v.Metodo;
    voce.Bit = v.Bit;
    voce.Cifrata = (v.Segni & SegnoCifrata) != 0;
    voce.Cartella = (v.Segni & SegnoCartella) != 0;
    voce.Collegamento = (v.Segni & SegnoCollegamento) != 0;
    voce.Sistema = v.Sistema;
    voce.Attributi = v.Attributi;
    voce.Posizione = v.Posizione;
    voce.InizioDati = v.Posizione + DimLocale + voce.Nome.size() + v.ExtraLocale;
}

TVoceZip TLettoreZip::Voce(std::uint64_t indice) const {
    TVoceZip voce;
    Voce(indice, voce);
    return voce;
}

void TLettoreZip::Voce(std::uint64_t indice, TVoceZip& voce) const {
    if (indice >= FVoci.size())
        throw EErroreZip(gzVoceMancante, FNome, Numero(indice), "\"" + FNome + "\": no entry " + Numero(indice));
    Riempi(indice, voce);
}

bool TLettoreZip::PercorriVoci(const std::function<bool(const TVoceZip& voce)>& fn) const {
    TVoceZip voce;
    for (std::uint64_t i = 0; i < FVoci.size(); ++i) {
        Riempi(i, voce);
        if (!fn(voce)) return false;
    }
    return true;
}

std::string_view TLettoreZip::NomeVoce(std::uint64_t indice) const {
    return TDepositoNomi::Testo(FVoci.at(static_cast<std::size_t>(indice)).Nome);
}

std::vector<TVoceZip> TLettoreZip::Esamina() const {
    std::vector<TVoceZip> voci(FVoci.size());
    for (std::uint64_t i = 0; i < FVoci.size(); ++i) Riempi(i, voci[static_cast<std::size_t>(i)]);
    return voci;
}

namespace {

// What ControllaEstraibile says of an entry.
void ControllaMetodo(const std::string& archivio, std::string_view nome, bool cifrata, std::uint16_t metodo) {
    auto Chi = [&] { return "\"" + archivio + "\", entry \"" + NomeLeggibile(nome) + "\": "; };
    if (cifrata)
        throw EErroreZip(gzCifrata, archivio, NomeLeggibile(nome), Chi() + "the entry is encrypted, which is not supported");
    if (metodo != MetodoMemorizzato && metodo != MetodoDeflate)
        throw EErroreZip(gzMetodo, archivio, NomeLeggibile(nome),
                         Chi() + "compression method " + Numero(metodo) +
                             " is not supported (only stored and deflate are)",
                         metodo);
}

}  // namespace

void TLettoreZip::ControllaEstraibile(const TVoceZip& voce) const {
    ControllaMetodo(FNome, voce.Nome, voce.Cifrata, voce.Metodo);
}

void TLettoreZip::Estrai(const std::string& nome) {
    for (std::uint64_t i = 0; i < FVoci.size(); ++i)
        if (NomeVoce(i) == nome) return EstraiScelte({i});
    throw EErroreZip(gzVoceMancante, FNome, NomeLeggibile(nome),
                     "\"" + FNome + "\": no entry named \"" + NomeLeggibile(nome) + "\"");
}

void TLettoreZip::EstraiElenco(const std::vector<std::string>& nomi) {
    const std::unordered_set<std::string_view> cercati(nomi.begin(), nomi.end());
    std::vector<std::uint64_t> scelte;
    for (std::uint64_t i = 0; i < FVoci.size(); ++i)
        if (cercati.count(NomeVoce(i))) scelte.push_back(i);
    EstraiScelte(scelte);
}

void TLettoreZip::EstraiIndici(const std::vector<std::uint64_t>& indici) {
    std::vector<bool> scelto(FVoci.size(), false);
    for (std::uint64_t i : indici) {
        if (i >= FVoci.size())
            throw EErroreZip(gzVoceMancante, FNome, Numero(i), "\"" + FNome + "\": no entry " + Numero(i));
        scelto[static_cast<std::size_t>(i)] = true;
    }
    std::vector<std::uint64_t> scelte;
    for (std::size_t i = 0; i < FVoci.size(); ++i)
        if (scelto[i]) scelte.push_back(i);
    EstraiScelte(scelte);
}

void TLettoreZip::EstraiScelte(const std::vector<std::uint64_t>& scelte) {
    FTerminato = false;
    // The sizes of all entries together fit 64 bits (checked when opened).
    std::uint64_t totale = 0;
    for (std::uint64_t i : scelte) totale += FVoci[static_cast<std::size_t>(i)].Dimensione;
    std::uint64_t fatti = 0;
    TVoceZip voce;
    for (std::uint64_t i : scelte) {
        if (FTerminato) return;
        EstraiVoce(i, voce, fatti, totale);
    }
}

void TLettoreZip::EstraiVoce(std::uint64_t indice, TVoceZip& voce, std::uint64_t& fatti, std::uint64_t totale) {
    Riempi(indice, voce);
    ControllaEstraibile(voce);
    TUscitaByte uscita;
    if (OnCreaFlusso) uscita = OnCreaFlusso(voce);
    if (FTerminato) return;
    std::uint64_t avvisato = fatti;
    const bool intera = Inflata(FVoci[static_cast<std::size_t>(indice)], uscita, [&](std::size_t n) {
        fatti += n;
        if (fatti - avvisato >= PassoProgresso) {
            avvisato = fatti;
            if (OnProgresso) OnProgresso(fatti, totale);
            if (FTerminato) return false;
        }
        return true;
    });
    if (!intera) return;
    if (OnFineFlusso) OnFineFlusso(voce);
    if (OnProgresso) OnProgresso(fatti, totale);
}

bool TLettoreZip::EstraiIndiceIn(std::uint64_t indice, const TUscitaByte& uscita,
                                 const std::function<bool(std::size_t)>& dopoPezzo) const {
    if (indice >= FVoci.size())
        throw EErroreZip(gzVoceMancante, FNome, Numero(indice), "\"" + FNome + "\": no entry " + Numero(indice));
    const TVoceInterna& voce = FVoci[static_cast<std::size_t>(indice)];
    ControllaMetodo(FNome, TDepositoNomi::Testo(voce.Nome), voce.Segni & SegnoCifrata, voce.Metodo);
    return Inflata(voce, uscita, dopoPezzo);
}

namespace {

// The decompressor and the two buffers of a thread, made at its first entry
// and kept for the next (a restore extracts hundreds of thousands of small
// entries).
struct TAttrezzi {
    std::unique_ptr<TInflate> inflate;
    std::unique_ptr<char[]> ingresso, uscita;
    bool inUso = false;

    // Ready for an entry: the input buffer, and for a deflated one the
    // decompressor, reset, and the output buffer.
    void Prepara(bool deflate) {
        if (!ingresso) ingresso.reset(new char[PezzoLettura]);
        if (!deflate) return;
        if (!inflate) {
            inflate = std::make_unique<TInflate>();
        } else if (inflateReset(inflate->get()) != Z_OK) {
            throw EErroreZip(gzCompressione, "", "", "Unable to start the decompressor (zlib)");
        }
        if (!uscita) uscita.reset(new char[PezzoLettura]);
    }
};

// The tools of one entry: the thread's, or, for an extraction started from
// within an output on the same thread, tools of its own; marked in use while
// it lasts.
class TUsoAttrezzi {
public:
    TUsoAttrezzi() : a_(DelThread().inUso ? propri_ : DelThread()) { a_.inUso = true; }
    ~TUsoAttrezzi() { a_.inUso = false; }
    TUsoAttrezzi(const TUsoAttrezzi&) = delete;
    TUsoAttrezzi& operator=(const TUsoAttrezzi&) = delete;
    TAttrezzi& Attrezzi() { return a_; }

private:
    static TAttrezzi& DelThread() {
        thread_local TAttrezzi attrezzi;
        return attrezzi;
    }
    TAttrezzi propri_;
    TAttrezzi& a_;
};

}  // namespace

// One entry's data on its way to its output: read in pieces, inflated when
// deflated, handed on never past the declared size, counted and checked.
// Reads only the file and its own arguments.
class TLettoreZip::TEstrazione {
public:
    TEstrazione(const TLettoreZip& lettore, const TVoceInterna& voce, const TUscitaByte& uscita,
                const std::function<bool(std::size_t)>& dopoPezzo)
        : FLettore(lettore), FVoce(voce), FUscita(uscita), FDopoPezzo(dopoPezzo) {}

    // The error for a damaged entry; the message is made only when
    // something is wrong.
    EErroreZip Danneggiata(TGuastoZip guasto, const std::string& perche) const {
        const std::string leggibile = NomeLeggibile(TDepositoNomi::Testo(FVoce.Nome));
        return EErroreZip(guasto, FLettore.FNome, leggibile,
                          "\"" + FLettore.FNome + "\", entry \"" + leggibile + "\": " + perche);
    }

    // The whole entry with these tools (prepared for its method); false
    // when the caller stops the extraction.
    bool Esegui(TAttrezzi& attrezzi) {
        const bool deflate = FVoce.Metodo == MetodoDeflate;
        const std::uint64_t inizioDati =
            FVoce.Posizione + DimLocale + TDepositoNomi::Testo(FVoce.Nome).size() + FVoce.ExtraLocale;
        char* const ingresso = attrezzi.ingresso.get();
        bool fineFlusso = !deflate;
        std::uint64_t consumati = 0;
        while (consumati < FVoce.DimensioneCompressa && !(deflate && fineFlusso)) {
            const std::size_t n = LeggiPezzo(inizioDati, consumati, ingresso);
            consumati += n;
            if (!deflate) {
                if (!Consegna(ingresso, n)) return false;
                continue;
            }
            if (!InflataPezzo(attrezzi.inflate->get(), ingresso, n, attrezzi.uscita.get(), fineFlusso)) return false;
        }
        // An empty entry may come without any deflate data at all.
        if (deflate && FVoce.DimensioneCompressa == 0 && FVoce.Dimensione == 0) fineFlusso = true;
        ControllaFine(fineFlusso);
        return true;
    }

private:
    // The next piece of compressed data, after consumati bytes of it, into
    // ingresso; gives its size.
    std::size_t LeggiPezzo(std::uint64_t inizioDati, std::uint64_t consumati, char* ingresso) const {
        const std::size_t voluti =
            static_cast<std::size_t>(std::min<std::uint64_t>(PezzoLettura, FVoce.DimensioneCompressa - consumati));
        std::size_t n = 0;
        while (n < voluti) {
            const std::size_t r = FLettore.FSorgente.LeggiDa(inizioDati + consumati + n, ingresso + n, voluti - n);
            if (r == 0) break;
            n += std::min(r, voluti - n);
        }
        if (n < voluti)
            throw Danneggiata(gzVoceDanneggiata, "the archive ends inside the entry's data, after " +
                                                     Numero(consumati + n) + " of " +
                                                     Numero(FVoce.DimensioneCompressa) + " compressed bytes");
        return n;
    }

    // Inflates a piece of n compressed bytes through the output buffer;
    // fineFlusso is set at the end of the deflate stream. False when the
    // caller stops the extraction.
    bool InflataPezzo(z_stream* z, char* ingresso, std::size_t n, char* uscita, bool& fineFlusso) {
        z->next_in = reinterpret_cast<Bytef*>(ingresso);
        z->avail_in = static_cast<uInt>(n);
        // Until this piece is used up and inflate holds nothing more back
        // (a full output buffer may leave output pending).
        for (;;) {
            z->next_out = reinterpret_cast<Bytef*>(uscita);
            z->avail_out = static_cast<uInt>(PezzoLettura);
            const int r = ::inflate(z, Z_NO_FLUSH);
            if (r == Z_STREAM_END)
                fineFlusso = true;
            else if (r == Z_BUF_ERROR)
                break;  // nothing to do without more input
            else if (r != Z_OK)
                throw Danneggiata(gzVoceDanneggiata, "damaged compressed data after " + Numero(FLetti) +
                                                         " bytes (zlib: " +
                                                         (z->msg ? z->msg : "error " + std::to_string(r)) + ")");
            const std::size_t prodotti = PezzoLettura - z->avail_out;
            if (!Consegna(uscita, prodotti)) return false;
            if (fineFlusso || (z->avail_in == 0 && z->avail_out != 0)) break;
        }
        return true;
    }

    // Hands decompressed bytes on, never past the declared size; false when
    // the caller stops the extraction.
    bool Consegna(const char* dati, std::size_t n) {
        const std::uint64_t resto = FVoce.Dimensione - FLetti;
        const bool troppi = n > resto;
        const std::size_t utili = troppi ? static_cast<std::size_t>(resto) : n;
        if (utili > 0) {
            if (FUscita.Scrivi) FUscita.Scrivi(std::string_view(dati, utili));
            FCrc = crc32(FCrc, reinterpret_cast<const Bytef*>(dati), static_cast<uInt>(utili));
            FLetti += utili;
        }
        if (troppi) throw Danneggiata(gzVoceDanneggiata, Numero(FVoce.Dimensione) + " bytes declared, more found");
        return utili == 0 || !FDopoPezzo || FDopoPezzo(utili);
    }

    // Once the data is read: the deflate stream ended, the declared size
    // reached, the CRC-32 the directory's.
    void ControllaFine(bool fineFlusso) const {
        if (!fineFlusso)
            throw Danneggiata(gzVoceDanneggiata,
                              "the compressed data ends before its deflate stream, after " + Numero(FLetti) + " bytes");
        if (FLetti < FVoce.Dimensione)
            throw Danneggiata(gzVoceDanneggiata,
                              Numero(FVoce.Dimensione) + " bytes declared, only " + Numero(FLetti) + " found");
        if (static_cast<std::uint32_t>(FCrc) != FVoce.Crc)
            throw Danneggiata(gzVoceDanneggiata, "CRC-32 mismatch (" + Esadecimale(FVoce.Crc) + " declared, " +
                                                     Esadecimale(static_cast<std::uint32_t>(FCrc)) + " found)");
    }

    const TLettoreZip& FLettore;
    const TVoceInterna& FVoce;
    const TUscitaByte& FUscita;
    const std::function<bool(std::size_t)>& FDopoPezzo;
    std::uint64_t FLetti = 0;
    uLong FCrc = crc32(0L, Z_NULL, 0);
};

// Reads only the file and its own arguments: safe on several threads at once.
bool TLettoreZip::Inflata(const TVoceInterna& voce, const TUscitaByte& uscita,
                          const std::function<bool(std::size_t)>& dopoPezzo) const {
    TEstrazione estrazione(*this, voce, uscita, dopoPezzo);
    // The file is still the one examined: the header leads to the same data.
    if (LeggiIntestazioneLocale(voce, FInizioDirectory) != voce.ExtraLocale)
        throw estrazione.Danneggiata(gzCambiato, "the local header changed since the archive was opened");
    TUsoAttrezzi uso;
    uso.Attrezzi().Prepara(voce.Metodo == MetodoDeflate);
    return estrazione.Esegui(uso.Attrezzi());
}

}  // namespace corvalent
