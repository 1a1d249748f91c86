#include "export/address_books.h"

#include "export/contacts.h"
#include "export/export_state.h"
#include "language/error_text.h"
#include "language/translate.h"
#include "os/file_io.h"
#include "profiles/sqlite_db.h"
#include "os/text.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <sys/stat.h>

namespace corvalent {

namespace {

constexpr std::string_view PrefissoRubriche = "ldap_2.servers.";
constexpr std::string_view SuffissoFile = ".filename";

// The name after the last "/".
std::string_view NomeDiFile(std::string_view percorso) {
    const auto barra = percorso.find_last_of('/');
    return barra == std::string_view::npos ? percorso : percorso.substr(barra + 1);
}

// The extension of the file name, dot included; empty when it has none.
std::string_view Estensione(std::string_view percorso) {
    const std::string_view nome = NomeDiFile(percorso);
    const auto punto = nome.find_last_of('.');
    return punto == std::string_view::npos ? std::string_view() : nome.substr(punto);
}

// True when a component of the path is "..".
bool Risale(std::string_view percorso) {
    while (!percorso.empty()) {
        const auto barra = percorso.find('/');
        if (percorso.substr(0, barra) == "..") return true;
        if (barra == std::string_view::npos) break;
        percorso.remove_prefix(barra + 1);
    }
    return false;
}

bool Elencata(const std::vector<TVoceRubrica>& elenco, std::string_view file) {
    return std::any_of(elenco.begin(), elenco.end(),
                       [&](const TVoceRubrica& r) { return UgualeSenzaMaiuscole(r.File, file); });
}

bool Occupato(const std::string& percorso) {
    struct stat st {};
    return ::lstat(percorso.c_str(), &st) == 0;
}

// The card being collected from the rows of one address book.
class TSchedaInLettura {
public:
    // A row of the query: a new identifier ends the card before it.
    void Riga(const std::string& card, std::string_view nome, std::string_view valore, TFileRubrica& rubrica) {
        if (card != FCard) {
            Chiudi(rubrica);
            FCard = card;
        }
        if (nome == "_vCard") {
            FVCard = valore;
            return;
        }
        std::string campo(valore);
        std::replace(campo.begin(), campo.end(), '\n', ' ');
        FCampi.Imposta(nome, campo);
    }

    // Writes the card collected so far and starts a new one. Before the
    // first identifier nothing is written and nothing is cleared.
    void Chiudi(TFileRubrica& rubrica) {
        if (FCard.empty()) return;
        const TProps contatto = FVCard.empty() ? PropDaCampi(FCampi) : LeggiVCard(FVCard);
        if (ContattoDaScrivere(contatto)) rubrica.Aggiungi(contatto);
        FCampi.Svuota();
        FVCard.clear();
    }

private:
    std::string FCard;
    TCampi FCampi;
    std::string FVCard;
};

// The outcome of reading one database.
enum class TLettura { Letta, InParte, NonLeggibile, FormatoIgnoto, SenzaCopia };

// Reads the cards of the database through a private copy. The copy is gone
// when this returns or raises. SenzaCopia: the temporary folder could not
// hold the copy, for the system's reason `codice`.
TLettura LeggiRubrica(const std::string& file, TFileRubrica& rubrica, int& codice) {
    std::optional<TCopiaPrivata> copia;
    try {
        copia.emplace(file);
    } catch (const EErroreFile& e) {
        // A book that can be read is not called unreadable when only its
        // copy in the temporary folder failed (a full or failing disk there).
        if (e.Percorso() == file || e.Percorso() == file + "-wal") return TLettura::NonLeggibile;
        codice = e.Codice();
        return TLettura::SenzaCopia;
    }
    // Declared after the copy, they go before it: the query, then the connection.
    TDatabaseSQLite database;
    if (!database.Apri(copia->Percorso())) return TLettura::NonLeggibile;
    TInterrogazione righe(database, "SELECT card, name, value FROM properties ORDER BY card");
    if (!righe.Pronta()) return TLettura::FormatoIgnoto;
    TSchedaInLettura scheda;
    while (righe.Passo())
        scheda.Riga(righe.Colonna(0).value_or(""), righe.Colonna(1).value_or(""), righe.Colonna(2).value_or(""),
                    rubrica);
    scheda.Chiudi(rubrica);
    return righe.Completa() ? TLettura::Letta : TLettura::InParte;
}

}  // namespace

std::vector<TVoceRubrica> ElencaRubriche(const TPrefs& prefs, const std::string& cartellaProfilo) {
    std::vector<TVoceRubrica> elenco;
    std::vector<std::string> chiavi;
    prefs.KeysWithPrefix(PrefissoRubriche, chiavi);
    for (const std::string& chiave : chiavi) {
        if (!FinisceCon(chiave, SuffissoFile)) continue;
        const std::string prefisso = chiave.substr(0, chiave.size() - SuffissoFile.size());
        const std::string file = prefs.GetString(chiave, "");
        if (MinuscoloAscii(Estensione(file)) != ".sqlite") continue;
        if (Risale(file) || !EsisteFile(cartellaProfilo + file) || Elencata(elenco, file)) continue;
        std::string descrizione = prefs.GetString(prefisso + ".description", "");
        if (descrizione.empty()) {
            const std::string_view nome = NomeDiFile(file);
            descrizione = nome.substr(0, nome.size() - Estensione(nome).size());
        }
        elenco.push_back({file, descrizione});
    }
    const TVoceRubrica standard[] = {{"abook.sqlite", Traduci("Rubrica personale")},
                                     {"history.sqlite", Traduci("Indirizzi raccolti")}};
    for (const TVoceRubrica& rubrica : standard)
        if (!Elencata(elenco, rubrica.File) && EsisteFile(cartellaProfilo + rubrica.File)) elenco.push_back(rubrica);
    return elenco;
}

void TEsportazione::EsportaRubriche() {
    if (!SQLiteDisponibile()) {
        AggiungiAvviso(Traduci("Rubriche non esportate: manca la libreria SQLite."));
        return;
    }
    std::vector<std::string> usati;
    for (const TVoceRubrica& rubrica : ElencaRubriche(FPrefs, FCartellaProfilo))
        EsportaRubrica(FCartellaProfilo + rubrica.File, rubrica.Descrizione, usati);
}

std::int32_t TEsportazione::EsportaRubrica(const std::string& file, const std::string& descrizione,
                                           std::vector<std::string>& usati) {
    TFileRubrica rubrica;
    int codice = 0;
    switch (LeggiRubrica(file, rubrica, codice)) {
    case TLettura::Letta:
        break;
    case TLettura::InParte:
        AggiungiAvviso(TraduciFormato("Rubrica letta solo in parte: %s", descrizione));
        break;
    case TLettura::NonLeggibile:
        AggiungiAvviso(TraduciFormato("Rubrica non leggibile: %s", descrizione));
        return 0;
    case TLettura::FormatoIgnoto:
        AggiungiAvviso(TraduciFormato("Rubrica in un formato non riconosciuto: %s", descrizione));
        return 0;
    case TLettura::SenzaCopia:
        AggiungiAvviso(
            TraduciFormato("Rubrica non esportata: %s (la cartella temporanea %s non ha potuto contenerne la copia: %s)",
                           descrizione, CartellaCopiePrivate(), MotivoSistema(codice)));
        return 0;
    }
    if (rubrica.FNumContatti == 0) return 0;

    const std::string cartella = FCartellaUscita + NomeCartellaRubriche() + "/";
    const std::string radice = NomeSicuro(descrizione, 80);
    std::string base = radice;
    for (int n = 2; std::find(usati.begin(), usati.end(), MinuscoloAscii(base)) != usati.end() ||
                    Occupato(cartella + base + ".vcf") || Occupato(cartella + base + ".csv");
         ++n)
        base = radice + " (" + std::to_string(n) + ")";
    usati.push_back(MinuscoloAscii(base));

    CreaCartelle(cartella);
    SalvaTesto(cartella + base + ".vcf", rubrica.FVcf);
    SalvaTesto(cartella + base + ".csv", rubrica.FCsv);
    ++FRisultato.NumRubriche;
    FRisultato.NumContatti += rubrica.FNumContatti;
    return rubrica.FNumContatti;
}

}  // namespace corvalent
