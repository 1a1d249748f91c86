// The account-settings step of the export: a plain-text description of every
// mail account of the profile (incoming server, identities, outgoing
// servers), for setting the accounts up by hand in another mail program, and
// one file per identity signature. Everything comes from prefs.js; no
// password and no saved login is read.
//
// TEsportazione::EsportaAccount (export/export_state.h) writes, in the folder
// FCartellaUscita + NomeCartellaAccount, the file
// Traduci("impostazioni-account.txt"): UTF-8 without a byte-order mark,
// every line (the last too) ended by CR LF:
//  - The title "Impostazioni degli account (esportate da Corvalent il %s)"
//    translated and filled with today as "dd-mm-yyyy", the line saying there
//    are no passwords, an empty line.
//  - For every key of "mail.accountmanager.accounts" (split at each ",",
//    trimmed of blanks and control characters), in order, unless the key,
//    its server key or the server's type is empty or the type is "none" or
//    "rss" (letter case counts): "=== name ===", the incoming type in ASCII
//    upper case, the labelled incoming lines (RigaEtichetta, indent 2), then
//    per identity (empty keys skipped) its "Identità:" line, the reply-to and
//    organisation lines when set, the outgoing block (indent 4) when
//    "mail.smtpserver.<key>.hostname" is present for its server (its own
//    "smtpServer", else "mail.smtp.defaultserver"), and a signature line when
//    it has a signature text; an empty line after the account. Each account
//    written adds 1 to NumAccount.
//  - The incoming port is the stored one (a stored 0 stays 0); an absent or
//    non-numeric one gives PortaPredefinita. The outgoing port takes the
//    default for a stored 0 as well.
//  - A signature text ("htmlSigText", exactly as prefs.js holds it) is saved
//    in the subfolder Traduci("Firme") as NomeSicuro (address + "-" +
//    identity key, 80) + ".html" when "htmlSigFormat" is exactly "true",
//    else + ".txt"; an identity listed under two accounts writes the same
//    file twice. When two different identities would get the same file name
//    (letter case ignored), the later one gets " (2)", " (3)" ... before the
//    extension, so that neither replaces the other. A signature kept in a
//    file of its own is not read.
//  - Folders are made when missing; a failure to make them or to write a
//    file raises EErroreFile out of the step.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace corvalent {

// The name of a connection-security value: 2 "STARTTLS", 3 "SSL/TLS", any
// other Traduci("nessuna").
std::string TestoSicurezza(std::int32_t valore);

// The name of an authentication method: 1 "nessuna", 3 "password normale",
// 4 "password cifrata", 5 "Kerberos / GSSAPI", 6 "NTLM", 7 "certificato
// TLS", 10 "OAuth2 (accesso dal browser)", any other "predefinita"; the
// Italian names translated.
std::string TestoAutenticazione(std::int32_t valore);

// The usual port of a server type (letter case counts) with that security:
// imap 993 with SSL/TLS (3), else 143; pop3 995 or 110; smtp 465 or 587; any
// other type 0.
std::int32_t PortaPredefinita(std::string_view tipo, std::int32_t sicurezza);

// One labelled line: indent blanks and the label, padded with blanks to
// indent + 18 bytes (one blank when it is that long already), then the
// value. Lengths count bytes, so a label with an accented letter gets one
// blank fewer per two-byte character.
std::string RigaEtichetta(std::int32_t rientro, std::string_view etichetta, std::string_view valore);

}  // namespace corvalent
