// The mail step of the export: the walk of a profile's mail stores
// ("ImapMail" and "Mail", one folder per account in each), with their mbox
// files, ".sbd" folders and maildir folders, written under the export's mail
// folder in one subfolder per account; and the measure of that mail, which
// gives the run its progress total and the export window its estimate.
//
// TEsportazione::EsportaPosta (export/export_state.h), for "ImapMail" and
// then "Mail":
//  - Every folder directly in it is an account folder, except hidden ones
//    (a name that begins with "." and then another character than "."). A
//    symbolic link is followed only at the places where the profile keeps
//    its mail (TLuoghiPosta, transfer/plan.h): users who move their mail to
//    another disk leave such a link. No folder is walked twice, whatever the
//    links (device and inode), and the export folder is never walked.
//  - An account folder writes into NomeCartellaPosta + "/" + its label
//    (EtichetteAccount; without one, NomeSicuro (folder name, 80)), or, when
//    an earlier account of this run has that output already, the label
//    followed by "-2", "-3" ... An account output that holds no file at the
//    end is removed with the empty folders in it; one of whose folders cannot
//    be listed is never taken for empty: it stays, and the step fails
//    (EErroreFile naming that folder, with the system's reason).
//  - In each folder, the files come first, then the maildir folders, then
//    the other folders; each group in byte order of the names, so that
//    every run numbers and names alike.
//  - A file is a mailbox when it is a regular file (links are never read),
//    FileDaSaltare says no, its size is not 0, and either a file named like
//    it + ".msf" exists beside it or its name has no extension (a name's
//    extension is its part from the last dot, unless that dot is its first
//    character). Its outputs, in the output folder of its folder, are named
//    after it: name + ".mbox" (fpMbox, fpEntrambi) and the folder name + "/"
//    with one message file per kept message (fpEml, fpEntrambi); when this
//    run wrote such a name already, or anything has it, the first of
//    name-2, name-3 ... that is free for both. A mailbox without a kept
//    message leaves no output; one in which not a single message begins
//    (bytes without a separator line) is named in the warnings as not
//    exported. Each mailbox with a kept message counts in
//    NumCartelle; kept and deleted messages in NumMessaggi and NumCancellati.
//  - A folder that holds a real folder "cur" (not a link) and whose name
//    does not end with ".sbd" (the mail program keeps sub-folders there,
//    never messages) is a maildir folder: EsportaMaildir into the output
//    folder named after it (made free as above), whatever the format.
//  - Any other folder is walked; its outputs go into the output folder
//    named after it, without a final ".sbd": Inbox and Inbox.sbd/Lavoro give
//    Inbox.mbox and Inbox/Lavoro.mbox. A name that would not be one path
//    component ("", ".", "..", say from a folder named "...sbd") goes
//    through NomeSicuro: no output ever leaves the export folder.
//  - A mailbox that cannot be read, an output that cannot be written, fail
//    the step (EErroreFile); a cancel raises EAnnullato.
//
// TEsportazione::EsportaMaildir: the regular files directly in "cur" and
// then in "new" (real folders, not links), in byte order of their names. A
// message whose name holds ":2," followed somewhere by an upper-case "T" is
// trashed: it counts in NumCancellati and is not copied. Every other one is
// copied, keeping its modification time, to the next of 000001.eml,
// 000002.eml ...; one that cannot be read is left out and named in the
// warning "Messaggio non esportato (impossibile leggerlo): %s", and does not
// count; a copy that cannot be written fails the step. Avanza is called for
// each message with its size. A maildir with a message written counts in
// NumCartelle and its messages in NumMessaggi; without one it leaves no
// output folder.
#pragma once

#include "profiles/prefs.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace corvalent {

// One account folder of the profile and the name of its output folder.
struct TEtichettaAccount {
    std::string Cartella;   // relative to the profile, such as "ImapMail/imap.esempio.it"
    std::string Etichetta;  // such as "Lavoro", "Cartelle locali (2)"

    friend bool operator==(const TEtichettaAccount&, const TEtichettaAccount&) = default;
};
using TEtichetteAccount = std::vector<TEtichettaAccount>;

// The account labels from the profile's preferences, in the store's order of
// the keys "mail.server.<id>.directory-rel" whose value begins with
// "[ProfD]": the folder is the rest of the value without one final "/"; the
// label is Traduci("Cartelle locali") for a server of type "none", else its
// "name", else its "hostname", made safe by NomeSicuro (…, 80), followed by
// " (2)", " (3)" ... while an earlier label is the same but for ASCII letter
// case. A later key for the same folder (letter case aside) replaces the
// label of the earlier one.
TEtichetteAccount EtichetteAccount(const TPrefs& prefs);

// The label of the account folder (relative to the profile), found without
// regard to ASCII letter case; nullptr when there is none.
const std::string* CercaEtichetta(const TEtichetteAccount& etichette, std::string_view cartella);

// True for a file of a mail folder that is never a mailbox: its extension in
// lower case is ".msf", ".dat", ".json", ".html", ".sqlite" or ".mozmsgs",
// or its name ends with ".corvalent-tmp" in any letter case.
bool FileDaSaltare(std::string_view nome);

// The path (relative, "/" between its components) as output path: every
// folder component loses a final ".sbd", and a component that is then not a
// single name ("", ".", "..") becomes ComponenteSicuro of it. The last
// component is taken for a folder when the path ends with "/".
std::string SenzaSbd(std::string_view relativo);

// The bytes of the regular files under the folder, at any depth, that
// FileDaSaltare does not skip; symbolic links are not followed. 0 when the
// folder does not exist.
std::int64_t DimensionePosta(const std::string& cartella);

// The bytes of the profile's mail, as the mail step reads it: DimensionePosta
// of its "ImapMail" and "Mail" folders, with the links at the places where
// the profile keeps its mail followed (each folder counted once). The folder
// may end with "/" or not. Never fails: what cannot be listed counts 0.
std::int64_t DimensioneProfilo(const std::string& cartellaProfilo);

}  // namespace corvalent
