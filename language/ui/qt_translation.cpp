/*
 * Keeps at most one of Qt's translators installed: each call removes and deletes the previous one
 * before loading a new one, and English installs none.
 */
#include "language/ui/qt_translation.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QPointer>
#include <QTranslator>

namespace corvalent {

namespace {
// The translation in force; the application object owns it.
QPointer<QTranslator>& Installata() {
    // QPointer turns null if the application object deletes the translator it owns, so the check
    // below never touches a freed object.
    static QPointer<QTranslator> traduttore;
    return traduttore;
}
}  // namespace

QString CartellaTraduzioniQt() { return QLibraryInfo::path(QLibraryInfo::TranslationsPath); }

bool ImpostaTraduzioneQt(TLingua lingua, const QString& cartella) {
    if (Installata()) {
        QCoreApplication::removeTranslator(Installata());
        delete Installata();
    }
    if (lingua == lnInglese) return true;
    auto* traduttore = new QTranslator(QCoreApplication::instance());
    if (!traduttore->load("qtbase_it", cartella.isEmpty() ? CartellaTraduzioniQt() : cartella) ||
        !QCoreApplication::installTranslator(traduttore)) {
        delete traduttore;
        return false;
    }
    Installata() = traduttore;
    return true;
}

}  // namespace corvalent
