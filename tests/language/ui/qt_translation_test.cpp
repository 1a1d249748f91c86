/*
 * Tests that ImpostaTraduzioneQt switches Qt's own texts between English and Italian, and that
 * CreaDialogoCartella and CreaDialogoSalva set up a QFileDialog as the program needs. The fixture
 * puts Qt back to English after each test, so Italian left set by one test never reaches the next.
 * Qt's texts are read through QCoreApplication::translate with Qt's own contexts, and the tests
 * that need the Italian qtbase file skip where it is absent. The dialog tests force the non-native
 * dialog so that its child widgets can be found and inspected.
 */
#include "ui/desktop.h"
#include "language/ui/qt_translation.h"
#include "support/test_support.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

using namespace corvalent;
using namespace corvalent::test;

namespace {

struct QtTranslation : ::testing::Test {
    // The Qt translation stays set after a test ends, so TearDown restores English for whatever
    // runs next.
    void TearDown() override { ImpostaTraduzioneQt(lnInglese); }
    // Looks for the Italian qtbase file in the folder CartellaTraduzioniQt gives; without it the
    // Italian tests skip rather than fail.
    static bool Installed() { return QFile::exists(CartellaTraduzioniQt() + "/qtbase_it.qm"); }
};

// Texts of Qt's own: a standard button, and the folder dialog's.
QString Cancel() { return QCoreApplication::translate("QPlatformTheme", "Cancel"); }
// These use the same contexts as Qt's own widgets, so they return what Qt itself would show in the
// current language.
QString LookIn() { return QCoreApplication::translate("QFileDialog", "Look in:"); }

}  // namespace

TEST_F(QtTranslation, FollowsTheInterfaceLanguage) {
    if (!Installed()) GTEST_SKIP() << "Qt's Italian translation is not installed";
    // ASSERT rather than EXPECT: if English is not in place at the start, the checks after it say
    // nothing about the switch.
    ASSERT_EQ(Cancel(), "Cancel");
    EXPECT_TRUE(ImpostaTraduzioneQt(lnItaliano));
    EXPECT_EQ(Cancel(), "Annulla");
    // Only inequality is checked here, so the test does not rest on the exact Italian wording of
    // the label.
    EXPECT_NE(LookIn(), "Look in:");
    // Set twice, it is installed once: one switch back gives English again.
    EXPECT_TRUE(ImpostaTraduzioneQt(lnItaliano));
    EXPECT_TRUE(ImpostaTraduzioneQt(lnInglese));
    EXPECT_EQ(Cancel(), "Cancel");
    EXPECT_EQ(LookIn(), "Look in:");
}

TEST_F(QtTranslation, QtsOwnFolderDialogSpeaksItalian) {
    if (!Installed()) GTEST_SKIP() << "Qt's Italian translation is not installed";
    ImpostaTraduzioneQt(lnItaliano);
    auto dialog = CreaDialogoCartella(nullptr, "Scegli la cartella del profilo", "/");
    // Forcing the non-native dialog makes the button box and labels real child widgets that
    // findChild can reach.
    dialog->setOption(QFileDialog::DontUseNativeDialog, true);
    auto* box = dialog->findChild<QDialogButtonBox*>();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->button(QDialogButtonBox::Cancel)->text(), "Annulla");
    auto* lookIn = dialog->findChild<QLabel*>("lookInLabel");
    ASSERT_NE(lookIn, nullptr);
    // The label must equal the translated lookup and also differ from English, so Qt's dialog
    // itself is translated, not only the lookup.
    EXPECT_EQ(lookIn->text(), LookIn());
    EXPECT_NE(lookIn->text(), "Look in:");
    // The title passed in is kept exactly as given.
    EXPECT_EQ(dialog->windowTitle(), "Scegli la cartella del profilo");
}

TEST_F(QtTranslation, WithoutTheFileQtStaysEnglish) {
    TempDir empty;
    // The second argument names the folder to look in; an empty one yields false, and Qt's texts
    // stay English.
    EXPECT_FALSE(ImpostaTraduzioneQt(lnItaliano, QString::fromStdString(empty.path())));
    EXPECT_EQ(Cancel(), "Cancel");
    // Switching back to English still succeeds after the failed Italian attempt.
    EXPECT_TRUE(ImpostaTraduzioneQt(lnInglese));
}

TEST(FolderDialog, OpensWhereAskedAndShowsHiddenFolders) {
    TempDir dir;
    MakeDir(dir / ".thunderbird");
    MakeDir(dir / "visible");
    WriteBytes(dir / "file.txt", "x");
    // The folder is given with a trailing slash, while the check below compares with the path
    // without it.
    auto dialog = CreaDialogoCartella(nullptr, "Titolo", dir.path() + "/");
    EXPECT_EQ(dialog->windowTitle(), "Titolo");
    EXPECT_EQ(dialog->directory().absolutePath().toStdString(), dir.path());
    EXPECT_EQ(dialog->fileMode(), QFileDialog::Directory);
    EXPECT_TRUE(dialog->testOption(QFileDialog::ShowDirsOnly));
    // QDir::Hidden in the filter is what lets the hidden folder through.
    EXPECT_TRUE(dialog->filter() & QDir::Hidden);

    // What Qt's own dialog lists there: the hidden profile root among the folders.
    dialog->setOption(QFileDialog::DontUseNativeDialog, true);
    // Showing the dialog starts its QFileSystemModel filling, which happens asynchronously, hence
    // the wait below.
    dialog->show();
    auto* model = dialog->findChild<QFileSystemModel*>();
    ASSERT_NE(model, nullptr);
    const QModelIndex root = model->index(QString::fromStdString(dir.path()));
    auto listed = [&] {
        QStringList names;
        for (int i = 0; i < model->rowCount(root); ++i) names << model->index(i, 0, root).data().toString();
        names.sort();
        return names.join(", ").toStdString();
    };
    // qWaitFor runs the event loop until the sorted listing matches or it times out; file.txt must
    // be absent because only folders are shown. On failure the last listing is printed.
    EXPECT_TRUE(QTest::qWaitFor([&] { return listed() == ".thunderbird, visible"; })) << listed();
    dialog->hide();
}

TEST(SaveDialog, OpensWhereAskedWithTheNameProposedAndAsksNothingItself) {
    TempDir dir;
    // The arguments, in order: title, name filter, default suffix, starting folder with trailing
    // slash, proposed file name.
    auto dialog = CreaDialogoSalva(nullptr, "Salva archivio", "Archivi zip (*.zip)", "zip", dir.path() + "/",
                                   "Corvalent-main-completo-20260305.zip");
    EXPECT_EQ(dialog->windowTitle(), "Salva archivio");
    EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
    EXPECT_EQ(dialog->fileMode(), QFileDialog::AnyFile);
    EXPECT_EQ(dialog->nameFilters(), QStringList{"Archivi zip (*.zip)"});
    EXPECT_EQ(dialog->defaultSuffix(), "zip");
    EXPECT_EQ(dialog->viewMode(), QFileDialog::Detail);
    EXPECT_TRUE(dialog->isSizeGripEnabled());
    // The window asks before replacing a file; the dialog must not ask too.
    EXPECT_TRUE(dialog->testOption(QFileDialog::DontConfirmOverwrite));
    EXPECT_EQ(dialog->directory().absolutePath().toStdString(), dir.path());

    // In Qt's own dialog: the name proposed, and a name typed without an
    // extension gets ".zip".
    dialog->setOption(QFileDialog::DontUseNativeDialog, true);
    dialog->show();
    auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->text(), "Corvalent-main-completo-20260305.zip");
    // A name without an extension, once accepted, must come back with the default suffix: mine
    // becomes mine.zip in the starting folder.
    name->setText("mine");
    // accept is invoked by name through the meta-object instead of simulating a click.
    QMetaObject::invokeMethod(dialog.get(), "accept");
    ASSERT_EQ(dialog->selectedFiles().size(), 1);
    EXPECT_EQ(dialog->selectedFiles().front().toStdString(), dir / "mine.zip");
}
