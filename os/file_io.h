// File access as bytes, with every failure raised as EErroreFile.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace corvalent {

class EErroreFile : public std::runtime_error {
public:
    explicit EErroreFile(const std::string& messaggio, int codice = 0)
        : std::runtime_error(messaggio), FCodice(codice) {}
    // The system's error number behind the failure (errno), 0 when unknown.
    int Codice() const { return FCodice; }

private:
    int FCodice;
};

// Suffix of a file that is being written and will replace its target.
inline constexpr std::string_view SuffissoTemporaneo = ".corvalent-tmp";

// The whole file; raises when it cannot be opened or read (a folder too).
std::string LeggiFile(const std::string& percorso);

// Writes the bytes beside the target under its name + ".corvalent-tmp",
// flushes them to the disk and renames the result over the target, so the
// target is either the old file or the whole new one. A replaced file keeps
// its permission bits, and, when the program runs as root, its owner and
// group (a new file then takes its folder's). A leftover temporary file is
// replaced, never followed if it is a link. Raises on any failure, leaving
// the target untouched (the rename failing raises ERinominaFallita, below).
void ScriviFileSostituendo(const std::string& percorso, std::string_view dati);

// Existence tests that follow symbolic links.
bool EsisteFile(const std::string& percorso);
bool EsisteCartella(const std::string& percorso);
// True unless the path (links followed) names nothing; an entry that cannot
// be examined counts as existing, so that reading it reports the error.
bool EsisteVoce(const std::string& percorso);

// Creates the folder with every missing parent; raises on failure. Run as
// root, every folder made takes the owner and group of the folder above the
// first one made.
void CreaCartelle(const std::string& percorso);

// The folder part of a path ("" when it has none), without the last "/".
std::string CartellaDi(const std::string& percorso);

// The text of errno for messages.
std::string TestoErrore(int codice);

// Raised by ScriviFileSostituendo when the finished temporary file cannot
// take the target's name; the target is then untouched.
class ERinominaFallita : public EErroreFile {
public:
    using EErroreFile::EErroreFile;
};

namespace detail {
// The rename(2) that ScriviFileSostituendo and the moves of the repair use;
// tests swap it to make a replacement or a move fail.
extern int (*RinominaFile)(const char*, const char*);
}  // namespace detail

// Bytes read and written at a time by the file copies.
inline constexpr std::size_t BloccoCopia = 4194304;

// Copies a file (links followed) to a new file, which keeps the source's
// modification time and permission bits (run as root, the owner and group
// of the folder it is made in) and is flushed to the disk. Never
// replaces anything: an existing destination, even a dangling link, is a
// failure. Raises on any failure, leaving no partial copy behind.
void CopiaFileNuovo(const std::string& origine, const std::string& destinazione);

}  // namespace corvalent

namespace corvalent {

// The names in a folder, in the order the directory gives them, without "."
// and "..": every entry, hidden ones included. Nothing when the folder does
// not exist or cannot be listed; what was read before a failure is kept.
std::vector<std::string> ElencaVoci(const std::string& cartella);

// The sub-folders of a folder (a link to a folder counts), in directory
// order, leaving out hidden ones: a name that begins with "." followed by
// a character other than "." (so "..x" is listed, ".x" is not).
std::vector<std::string> ElencaSottocartelle(const std::string& cartella);

}  // namespace corvalent
