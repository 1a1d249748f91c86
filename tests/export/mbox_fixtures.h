// What the mailbox tests share: outputs captured in memory, and a plain
// line-by-line splitter that holds whole lines, as the model the block
// splitter must agree with.
#pragma once

#include "export/mbox.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvalent::test {

// What a split wrote: the .mbox copy, and each message file as (name,
// bytes), the name without ".eml".
struct Divisione {
    std::string mbox;
    std::vector<std::pair<std::string, std::string>> eml;
    std::int32_t conservati = 0, cancellati = 0;

    friend bool operator==(const Divisione&, const Divisione&) = default;
};

inline void PrintTo(const Divisione& d, std::ostream* os) {
    *os << "{kept " << d.conservati << ", deleted " << d.cancellati << ", mbox " << ::testing::PrintToString(d.mbox);
    for (const auto& [n, b] : d.eml) *os << ", " << ::testing::PrintToString(n) << ": " << ::testing::PrintToString(b);
    *os << "}";
}

// Captures the outputs of a TDivisoreMbox, and checks that message files
// are opened and closed in turn.
class Cattura {
public:
    explicit Cattura(bool mbox = true, bool eml = true) {
        uscitaMbox_.Scrivi = [this](std::string_view d) {
            if (d.empty()) throw std::logic_error("empty write");
            d_.mbox += d;
        };
        if (mbox) uscite_.FMbox = &uscitaMbox_;
        if (!eml) return;
        uscite_.FApriEml = [this](std::int32_t n, const std::string& oggetto) {
            if (aperto_) throw std::logic_error("two message files open");
            aperto_ = true;
            d_.eml.emplace_back(NomeMessaggio(n, oggetto), "");
        };
        uscite_.FEml.Scrivi = [this](std::string_view d) {
            if (!aperto_) throw std::logic_error("write without an open message file");
            if (d.empty()) throw std::logic_error("empty write");
            d_.eml.back().second += d;
        };
        uscite_.FChiudiEml = [this] {
            if (!aperto_) throw std::logic_error("closing no message file");
            aperto_ = false;
        };
    }
    Cattura(const Cattura&) = delete;

    // The mailbox itself, for the rest of a separator line too long to be
    // held; it must outlive the split.
    void Sorgente(std::string_view in) {
        uscite_.FRileggi = [in](std::uint64_t posizione, std::uint64_t quanti, const TUscitaByte& verso) {
            if (posizione + quanti > in.size() || quanti == 0) throw std::logic_error("bad reread");
            verso.Scrivi(in.substr(static_cast<std::size_t>(posizione), static_cast<std::size_t>(quanti)));
        };
    }

    const TUsciteMbox& Uscite() const { return uscite_; }
    bool Aperto() const { return aperto_; }
    Divisione Risultato(const TDivisoreMbox& div) {
        d_.conservati = div.Conservati();
        d_.cancellati = div.Cancellati();
        return d_;
    }

private:
    Divisione d_;
    bool aperto_ = false;
    TUscitaByte uscitaMbox_;
    TUsciteMbox uscite_;
};

// The mailbox given to the splitter in pieces of the given sizes (the last
// size repeats until the end).
inline Divisione Dividi(std::string_view in, const std::vector<std::size_t>& pezzi = {}, bool mbox = true,
                        bool eml = true) {
    Cattura c(mbox, eml);
    c.Sorgente(in);
    TDivisoreMbox div(c.Uscite());
    std::size_t i = 0, k = 0;
    while (i < in.size()) {
        std::size_t n = pezzi.empty() ? in.size() : pezzi[std::min(k++, pezzi.size() - 1)];
        n = std::min(std::max<std::size_t>(n, 1), in.size() - i);
        // A copy of its own: the splitter must not look outside the piece.
        const std::string pezzo(in.substr(i, n));
        div.Aggiungi(pezzo);
        i += n;
    }
    div.Fine();
    if (c.Aperto()) throw std::logic_error("a message file left open");
    return c.Risultato(div);
}

// A line as the .mbox copy has it: with ">" in front when it begins with "From ".
inline std::string Citata(std::string_view riga) {
    return (riga.substr(0, 5) == "From " ? ">" : "") + std::string(riga);
}

// A line as a message file has it: one ">" less when it begins with one or
// more ">" and then "From ".
inline std::string Sciolta(std::string_view riga) {
    const std::size_t da = riga.find_first_not_of('>');
    const bool citata = da > 0 && da != std::string_view::npos && riga.substr(da, 5) == "From ";
    return std::string(riga.substr(citata ? 1 : 0));
}

// The model: lines held whole, the rules applied one line at a time.
inline Divisione Modello(std::string_view in, bool mbox = true, bool eml = true) {
    Divisione d;
    bool vuota = true, intestazione = false, conservato = false;
    std::string separatore, blocco, bloccoCitato, bloccoSciolto;
    auto chiudi = [&] {
        conservato = (StatoMessaggio(blocco) & 8u) == 0;
        if (conservato) {
            ++d.conservati;
            if (mbox) d.mbox += separatore + bloccoCitato;
            if (eml) d.eml.emplace_back(NomeMessaggio(d.conservati, OggettoPerNome(blocco)), bloccoSciolto);
        } else {
            ++d.cancellati;
        }
        intestazione = false;
        blocco.clear();
        bloccoCitato.clear();
        bloccoSciolto.clear();
    };
    std::size_t i = 0;
    while (i < in.size()) {
        std::size_t f = in.find('\n', i);
        f = f == std::string_view::npos ? in.size() : f + 1;
        const std::string_view riga = in.substr(i, f - i);
        i = f;
        if (vuota && riga.substr(0, 5) == "From ") {
            separatore = riga;
            blocco.clear();
            bloccoCitato.clear();
            bloccoSciolto.clear();
            intestazione = true;
            conservato = false;
        } else if (intestazione) {
            blocco += riga;
            bloccoCitato += Citata(riga);
            bloccoSciolto += Sciolta(riga);
            if (RigaVuota(riga) || blocco.size() > LimiteIntestazione) chiudi();
        } else if (conservato) {
            if (mbox) d.mbox += Citata(riga);
            if (eml) d.eml.back().second += Sciolta(riga);
        }
        vuota = RigaVuota(riga);
    }
    if (intestazione) chiudi();
    if (!eml) d.eml.clear();
    return d;
}

}  // namespace corvalent::test
