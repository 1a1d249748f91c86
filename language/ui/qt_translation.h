// Qt's own texts (its file dialogs, standard buttons, the menus of edit
// boxes) in the interface language, from the translation Qt ships.
#pragma once

#include "language/translate.h"

#include <QString>

namespace corvalent {

// Installs Qt's translation of the language (qtbase_<code>.qm from the
// folder, by default the one Qt was installed with) in place of the one
// installed before; English needs none. Returns false when the file is
// missing or unreadable: Qt then speaks its own English, as without a
// translation.
bool ImpostaTraduzioneQt(TLingua lingua, const QString& cartella = QString());

// The folder Qt's translations are installed in.
QString CartellaTraduzioniQt();

}  // namespace corvalent
