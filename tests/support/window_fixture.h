// What a window test puts in place of the user and of the desktop: message
// boxes recorded and answered from a queue, error reports recorded, the file
// and folder choosers and the browser replaced by stand-ins; and small ways
// to reach a window's controls by their names.
#pragma once

#include "language/ui/message_boxes.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace corvalent::test {

// One message box as the window asked for it.
struct Box {
    TTipoMessaggio tipo;
    std::string titolo, testo;
};

// What the stand-ins of the choosers were called with.
struct OpenDialogCall {
    std::string title, filter, start;
};
struct SaveDialogCall {
    std::string title, filter, suffix, start, name;
};
struct FolderDialogCall {
    std::string title, start;
};

// The base of the window fixtures. SetUp selects Italian and installs the
// stand-ins; TearDown closes the window first, then puts back the program's
// own message boxes, error report, desktop services and language.
class WindowSeams : public ::testing::Test {
public:
    std::vector<Box> boxes;
    std::deque<bool> answers;          // the answers to the questions, in order
    bool unansweredYes = false;        // a question with no answer queued: yes (else the test fails)
    std::function<void()> onQuestion;  // runs when the next question is asked
    std::function<void()> whileBusy;   // runs at the first event pump after the next "yes"
    std::function<void(const Box&)> onBox;  // runs at every box, while it is shown
    std::vector<std::string> reports;
    std::optional<std::string> chosenFile, chosenFolder;  // what the choosers answer
    std::vector<OpenDialogCall> openDialogs;
    std::vector<SaveDialogCall> saveDialogs;
    std::vector<FolderDialogCall> folderDialogs;
    std::vector<std::string> urls;  // the addresses handed to the browser
    bool urlOpens = true;

    // Where each folder chooser opened.
    std::vector<std::string> ChooserStarts() const;

    // The child of the window with that name; a missing one fails the test.
    template <typename T>
    T* C(const char* name) {
        T* c = Window()->findChild<T*>(name);
        EXPECT_NE(c, nullptr) << name;
        return c;
    }
    QPushButton* Button(const char* name) { return C<QPushButton>(name); }
    // A label's text.
    std::string Text(const char* label) { return C<QLabel>(label)->text().toStdString(); }
    // A line edit's text, and text typed into it.
    std::string EditText(const char* edit);
    void TypeInto(const char* edit, const std::string& text);
    // A click on the i-th button of the radio group rgModo.
    void PickMode(int i);
    // A combo box's entries, and a pick the user makes in one.
    QStringList Items(const char* combo);
    void UserPicks(QComboBox* cb, int i);
    void UserPicks(const char* combo, int i) { UserPicks(C<QComboBox>(combo), i); }
    // Whether each of the named controls is enabled.
    std::vector<bool> Enabled(std::span<const char* const> names);

protected:
    void SetUp() override;
    void TearDown() override;

    // The window under test (may be null), and its end.
    virtual QWidget* Window() const = 0;
    virtual void CloseWindow() = 0;
};

// A window fixture whose window, w, is a W.
template <class W>
class WindowFixture : public WindowSeams {
public:
    std::unique_ptr<W> w;

protected:
    QWidget* Window() const override { return w.get(); }
    void CloseWindow() override { w.reset(); }
};

// A job window with its protected job state in reach of the tests.
template <class W>
class JobWindowProbe : public W {
public:
    using W::ChiediAnnullamento;
    using W::FAnnulla;
    using W::ImpostaOccupato;
};

// Stops a job window's real job as the user would once its bar is full
// (every file written): a click on Cancel at an event pump of the job's
// progress call. From then on it watches the window at every pump (a zero
// timer runs each time the job lets events run): its progress line, whether
// Close is enabled, and how many entries are left under a folder in which the
// job removes what it wrote. Made before the job starts, in a window with
// the usual names (pbAvanz, lblAvanz, btnChiudi).
class CancelWhenFull {
public:
    CancelWhenFull(QWidget* window, std::string folder);
    struct Pump {
        std::string line;
        bool closeEnabled = true;
        bool busy = false;
        int left = 0;  // entries under the folder
    };
    std::vector<Pump> pumps;  // from the cancel on
    // The most entries removed between two pumps, or after the last pump
    // (all that it saw left).
    int LongestStretch() const;

private:
    QWidget* window_;
    std::string folder_;
    std::unique_ptr<QTimer> timer_;
};

// Puts the application's style back as it was when the guard was made.
class StyleGuard {
public:
    StyleGuard();
    ~StyleGuard();
    StyleGuard(const StyleGuard&) = delete;
    StyleGuard& operator=(const StyleGuard&) = delete;
    // The style of that name (QStyleFactory) for every widget.
    void Use(const char* name) const;

private:
    QString old_;
};

// What is wrong with how a list of profiles or roots (ui/profile_roots.h)
// shows its entries: closed, its entry whole when it fits, else its start
// and its end with "…" between them, within the field; the whole entry as
// tool tip; open (the list is opened and closed again), as wide as its
// longest entry, within the screen. Empty when all is right.
std::vector<std::string> FaultsOfPathList(QComboBox* list);

// A profile of 3019 bytes of settings, 5100 of IMAP mail (INBOX and its
// index) and 2498 of local mail (Inbox, Trash and their indexes).
void MakeMixedProfile(const std::string& folder);

// The prefs.js of a profile whose accounts read the mail folders of
// MakeMixedProfile: an IMAP account on imap.a.test and the local folders.
// A profile made to receive that mail has them.
std::string MixedProfileAccounts();

}  // namespace corvalent::test
