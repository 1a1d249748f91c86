// Reading a profile archive before a restore: which entry names are safe to
// restore, the examination that accepts or refuses an archive and lists its
// profile files, the manifest, and the plan of a restore made from the list.
//
// An accepted archive stays open in its TInfoArchivio (FLettore) until the
// next reading or the end of the info: the extraction works on that open
// file, by the entry positions recorded here, so it extracts exactly the
// entries that were examined, even if the path meanwhile names another file.
#pragma once

#include "archive/zip_reader.h"
#include "transfer/plan.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace corvalent {

// Whether an entry name may become a path under the restore's folder: false
// when it is empty, begins with "/", or holds a "\" or a NUL byte anywhere,
// or when one of its components between "/" is exactly "." or "..". Empty
// components ("a//b", a final "/") are allowed, and so is ":" (maildir
// names carry ":2,S"). The writer tests every name with it too, so that no
// archive is made that the restore would refuse.
bool PercorsoSicuro(std::string_view nome);

// The test a file entry's name must pass for the archive to be accepted:
// PercorsoSicuro, and moreover well-formed UTF-8 (an overlong "/" is no "/"
// to PercorsoSicuro but is to some other programs) without empty components
// ("Mail//Inbox" would be a second name for "Mail/Inbox").
bool NomeVoceValido(std::string_view nome);

// The folder name a restore gets when the manifest gives none that can be
// used.
inline constexpr std::string_view CartellaPredefinita = "profilo";

// Whether a manifest's Cartella= value can name the new profile's folder:
// one plain path component of 1 to 255 bytes, without "/", "\", NUL or other
// control characters, and neither "." nor "..".
bool CartellaValida(std::string_view nome);

// A manifest entry larger than this (declared, compressed or not) is not
// read: the archive then counts as one without a manifest.
inline constexpr std::uint64_t MassimoManifesto = 65536;

// What an archive holds, as LeggiArchivio found it.
class TInfoArchivio {
public:
    // The archive has a manifest whose Formato value is not empty (it was
    // written by this program).
    bool FRiconosciuto = false;
    // The manifest's Programma, Data, Sistema, Profilo (empty when absent).
    std::string FProgramma;
    std::string FData;
    std::string FSistema;
    std::string FProfilo;
    // The manifest's Cartella when CartellaValida, else "profilo".
    std::string FCartella{CartellaPredefinita};
    // True when FCartella comes from the manifest: the archived profile's
    // folder had that name.
    bool FCartellaDalManifesto = false;
    // The profile files: relative path and declared size, in archive order,
    // each name once (with the size of its first entry), with that entry's
    // time and CRC-32 (TImprontaFile). Where the path is the entry's name,
    // the list shares the open archive's store of names.
    TElencoFile FElenco;
    // Sum of the sizes of every listed entry (a repeated name counts each time).
    std::int64_t FTotaleByte = 0;
    // The folder entries (archives of other ZIP tools hold them; this
    // program writes none) whose name, without its final "/", passes
    // NomeVoceValido: that path (each once, from its first entry, in archive
    // order), the entry's time, and the permission bits of an entry made on
    // Unix with the owner's read, write and search always added (0700 for
    // any other entry). A restore of mail makes those inside the mail places
    // (CartellePostaDaArchivio, archive_restore.h).
    std::vector<TCartellaPosta> FCartelle;

    // The archive accepted by the last LeggiArchivio, kept open; empty after a
    // refusal.
    std::shared_ptr<TLettoreZip> FLettore;
    // Its path (or the name it was read under).
    std::string FArchivio;
    // For each name of FElenco, at the same position, the position in the
    // central directory of the one entry to extract for it: the first
    // regular-file entry of that name. A later entry of the same name, or one
    // flagged as a folder or a link, is never extracted.
    std::vector<std::uint64_t> FIndici;
    // The position of the manifest entry (the first regular-file entry named
    // "corvalent.ini"), -1 without one.
    std::int64_t FIndiceManifesto = -1;

    // Back to the state of an archive not yet read: nothing listed, no
    // manifest values, FCartella "profilo", no open archive.
    void Azzera();

    // The position of the entry to extract for a listed entry name; -1 when
    // the name is not listed.
    std::int64_t IndiceVoce(std::string_view nome) const;
};

// Examines the archive and fills the info. Returns true, with errore empty,
// when it is accepted; the archive then stays open in the info.
//
// Folder and link entries never refuse an archive: a folder entry whose name
// (without its final "/") passes NomeVoceValido is noted in FCartelle, any
// other is skipped silently, and so is every link. Every other entry
// must pass NomeVoceValido, or the archive is refused with "L'archivio
// contiene un percorso non sicuro (%s): non viene usato." (the name as
// NomeLeggibile shows it), and must be one the reader can extract (not
// encrypted, stored or deflated), or it is refused naming that file.
// "corvalent.ini" marks the manifest and is not listed (its first
// regular-file entry is the manifest, tested as every other file is); every
// other name is listed with its declared size, the first regular-file entry
// of each name being the one to extract. An archive that cannot be opened or
// does not hold together as a ZIP file gives "Archivio non leggibile: %s"
// with the reason; one without a top-level "prefs.js" is refused as holding
// no profile. The manifest is read last: one that cannot be read (a damaged
// entry, a read error) refuses the archive with "Archivio non leggibile: %s"
// and the reader's reason, as damage does anywhere else; only an archive
// without a manifest (or with one larger than MassimoManifesto) takes the
// defaults.
//
// After a refusal the info holds what was gathered up to the stop and must
// not be used (it has no open archive).
bool LeggiArchivio(const std::string& percorso, TInfoArchivio& info, std::string& errore);
// The same over any source (an archive in memory); nome names it in messages.
bool LeggiArchivio(TSorgenteZip sorgente, const std::string& nome, TInfoArchivio& info, std::string& errore);

// Reads the manifest entry of the info's open archive into its fields
// (LeggiTestoManifesto). A manifest larger than MassimoManifesto is left
// unread; nothing happens without a manifest. Raises the reader's errors (a
// damaged entry); the fields then keep their values.
void LeggiManifesto(TInfoArchivio& info);

// Fills the manifest fields from a manifest's text. Lines end at a line
// feed, a carriage return or both; a line's key is the text before its first
// "=", compared with the wanted key ignoring ASCII case, the first matching
// line wins and its value is the rest, untrimmed. FRiconosciuto is true when
// Formato is not empty; Programma, Data, Sistema and Profilo are taken as
// they are; Cartella only when CartellaValida (else FCartella stays as it
// is). Other lines are ignored.
void LeggiTestoManifesto(std::string_view testo, TInfoArchivio& info);

// The name a restore proposes for the new profile: the manifest's Profilo
// without its control characters (C0, DEL and C1 in UTF-8), which have no
// place in profiles.ini; "Corvalent" when nothing is left. The result holds
// none of them whatever the input: taking one out never joins the bytes
// around it into another.
std::string NomeProposto(const TInfoArchivio& info);

// True when one listed name is mail that a settings-only restore leaves in
// the archive (ClassificaFile in settings-only mode gives IMAP or local mail).
bool ArchivioConPosta(const TInfoArchivio& info);

// Refills the plan with the restore into a new profile in that mode: every
// listed name that ClassificaFile gives efCopia becomes an item (the name as
// source and target path, its size), IMAP and local mail left out in
// settings-only mode are counted apart, excluded names are dropped.
// FSorgente and both lists of folders are emptied (the restore finds the
// folders to make itself); the destination, the add-mail counters and
// FRinominate keep their values.
void PianoDaArchivio(const TInfoArchivio& info, TModoTrasferimento modo, TPianoTrasferimento& piano);

}  // namespace corvalent
