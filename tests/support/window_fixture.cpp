#include "support/window_fixture.h"

#include "language/translate.h"
#include "language/ui/radio_group.h"
#include "support/test_support.h"
#include "ui/desktop.h"
#include "ui/error_report.h"
#include "ui/job_window.h"
#include "ui/profile_roots.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QLabel>
#include <QScreen>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOptionComboBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include <algorithm>
#include <filesystem>
#include <utility>

namespace corvalent::test {

void WindowSeams::SetUp() {
    ImpostaLingua(lnItaliano);
    // Every box is recorded and handed to onBox. A plain message counts as acknowledged, while a
    // question runs onQuestion and then takes the front of answers.
    ImpostaFunzioneMessaggio([this](TTipoMessaggio t, const std::string& ti, const std::string& te, bool siNo) {
        boxes.push_back({t, ti, te});
        if (onBox) onBox(boxes.back());
        if (!siNo) return true;
        // std::exchange clears onQuestion before calling it, so it fires for one question only,
        // even if it asks another.
        if (onQuestion) std::exchange(onQuestion, nullptr)();
        if (answers.empty()) {
            if (unansweredYes) return true;
            ADD_FAILURE() << "unexpected question: " << te;
            return false;
        }
        const bool yes = answers.front();
        answers.pop_front();
        // The zero-delay single shot runs whileBusy at the next event processing, with the window
        // as context, so it is dropped if the window is gone by then. It is cleared too, so a
        // later yes does not repeat it.
        if (yes && whileBusy) QTimer::singleShot(0, Window(), std::exchange(whileBusy, nullptr));
        return yes;
    });
    ImpostaFunzioneRapporto([this](const std::string& m) {
        reports.push_back(m);
        return true;
    });
    TServiziDesktop::SceltaFileApri = [this](QWidget*, const std::string& title, const std::string& filter,
                                             const std::string& start) {
        openDialogs.push_back({title, filter, start});
        return chosenFile;
    };
    TServiziDesktop::SceltaFileSalva = [this](QWidget*, const std::string& title, const std::string& filter,
                                              const std::string& suffix, const std::string& start,
                                              const std::string& name) {
        saveDialogs.push_back({title, filter, suffix, start, name});
        return chosenFile;
    };
    TServiziDesktop::SceltaCartella = [this](QWidget*, const std::string& title, const std::string& start) {
        folderDialogs.push_back({title, start});
        return chosenFolder;
    };
    TServiziDesktop::ApriUrl = [this](const std::string& u) {
        urls.push_back(u);
        return urlOpens;
    };
}

void WindowSeams::TearDown() {
    CloseWindow();
    ImpostaFunzioneMessaggio(nullptr);
    ImpostaFunzioneRapporto(nullptr);
    TServiziDesktop::Predefiniti();
    ImpostaLingua(lnItaliano);
}

std::vector<std::string> WindowSeams::ChooserStarts() const {
    std::vector<std::string> starts;
    for (const auto& d : folderDialogs) starts.push_back(d.start);
    return starts;
}

std::string WindowSeams::EditText(const char* edit) { return C<QLineEdit>(edit)->text().toStdString(); }

void WindowSeams::TypeInto(const char* edit, const std::string& text) {
    C<QLineEdit>(edit)->setText(QString::fromStdString(text));
}

void WindowSeams::PickMode(int i) { C<TRadioGroup>("rgModo")->findChildren<QRadioButton*>().at(i)->click(); }

QStringList WindowSeams::Items(const char* combo) {
    QStringList l;
    auto* cb = C<QComboBox>(combo);
    for (int i = 0; i < cb->count(); ++i) l << cb->itemText(i);
    return l;
}

void WindowSeams::UserPicks(QComboBox* cb, int i) {
    cb->setCurrentIndex(i);
    // setCurrentIndex alone does not emit activated, which Qt sends only for user actions, so the
    // signal is emitted by hand to run the window's handlers as a real pick would.
    emit cb->activated(i);
}

std::vector<bool> WindowSeams::Enabled(std::span<const char* const> names) {
    std::vector<bool> v;
    for (const char* n : names) v.push_back(C<QWidget>(n)->isEnabled());
    return v;
}

CancelWhenFull::CancelWhenFull(QWidget* window, std::string folder)
    : window_(window), folder_(std::move(folder)), timer_(std::make_unique<QTimer>()) {
    QObject::connect(timer_.get(), &QTimer::timeout, [this] {
        auto* job = qobject_cast<TFinestraLavoro*>(window_);
        auto* close = window_->findChild<QPushButton*>("btnChiudi");
        if (pumps.empty()) {
            // Before the cancel, ticks only wait: nothing is recorded until the job is busy and
            // the bar reaches 1000. The tick that clicks btnChiudi falls through and records the
            // first pump.
            if (!job->Occupato() || window_->findChild<QProgressBar*>("pbAvanz")->value() < 1000) return;
            close->click();
        }
        Pump p;
        p.line = window_->findChild<QLabel*>("lblAvanz")->text().toStdString();
        p.closeEnabled = close->isEnabled();
        p.busy = job->Occupato();
        namespace fs = std::filesystem;
        // On an error, such as a missing folder, counting stops and left keeps what was counted so
        // far, which is zero for a missing folder.
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(folder_, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec))
            ++p.left;
        pumps.push_back(std::move(p));
    });
    // An interval of zero fires the timeout at every pass of the event loop, so the job's own
    // event processing drives the checks.
    timer_->start(0);
}

int CancelWhenFull::LongestStretch() const {
    // Starting from the last pump's count treats what was still left as one more stretch. For
    // example, lefts 5, 3, 2 give max(2, 5-3, 3-2) = 2.
    int longest = pumps.empty() ? 0 : pumps.back().left;
    for (std::size_t i = 1; i < pumps.size(); ++i) longest = std::max(longest, pumps[i - 1].left - pumps[i].left);
    return longest;
}

StyleGuard::StyleGuard() : old_(QApplication::style()->name()) {}

StyleGuard::~StyleGuard() { QApplication::setStyle(old_); }

void StyleGuard::Use(const char* name) const {
    // On a missing style, ASSERT_TRUE returns from Use and leaves the current style in place.
    ASSERT_TRUE(QStyleFactory::keys().contains(name, Qt::CaseInsensitive)) << name;
    QApplication::setStyle(name);
}

std::vector<std::string> FaultsOfPathList(QComboBox* list) {
    std::vector<std::string> faults;
    const std::string name = list->objectName().toStdString();
    auto* paths = qobject_cast<TElencoPercorsi*>(list);
    // Any other kind of list yields this single fault and no further checks.
    if (!paths) return {name + ": a plain list, which cuts a long entry at the right"};
    const QString whole = list->currentText();
    if (list->toolTip() != whole) faults.push_back(name + ": tool tip \"" + list->toolTip().toStdString() + "\"");
    QStyleOptionComboBox opt;
    opt.initFrom(list);
    // The field is the style's rectangle for the editable text, not the whole combo box.
    const int field =
        list->style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, list).width();
    const QFontMetrics fm = list->fontMetrics();
    const QString shown = paths->TestoMostrato();
    if (fm.horizontalAdvance(shown) > field)
        faults.push_back(name + ": \"" + shown.toStdString() + "\" is wider than its field");
    // A text that fits with 2 px to spare must be shown whole. Otherwise the shown text must hold
    // an ellipsis with a nonempty head and tail taken from the whole text. For example,
    // "/home/…/path" for "/home/a/long/path" gives cut 6, head "/home/" and tail "/path".
    if (fm.horizontalAdvance(whole) <= field - 2) {
        if (shown != whole) faults.push_back(name + ": \"" + shown.toStdString() + "\" though it fits");
    } else {
        const qsizetype cut = shown.indexOf(QChar(0x2026));
        if (cut <= 0 || cut == shown.size() - 1 || !whole.startsWith(shown.left(cut)) ||
            !whole.endsWith(shown.mid(cut + 1)))
            faults.push_back(name + ": \"" + shown.toStdString() + "\" is not \"" + whole.toStdString() +
                             "\" elided in the middle");
    }
    int longest = 0;
    for (int i = 0; i < list->count(); ++i) longest = std::max(longest, fm.horizontalAdvance(list->itemText(i)));
    const int screen = list->screen()->availableGeometry().width();
    // The popup is opened only to read the width of its window, then closed again so the list is
    // left as it was.
    list->showPopup();
    const int open = list->view()->window()->width();
    list->hidePopup();
    // The open list must be at least as wide as the closed list and as its longest entry (unless
    // the screen is narrower), and never wider than the screen.
    if (open < std::min(longest, screen) || open < list->width() || open > screen)
        faults.push_back(name + ": open " + std::to_string(open) + " px wide, its longest entry " +
                         std::to_string(longest) + " px, the list " + std::to_string(list->width()) +
                         " px, the screen " + std::to_string(screen) + " px");
    return faults;
}

void MakeMixedProfile(const std::string& folder) {
    // Names are appended to folder with no separator, so folder must end with a slash. The files
    // add up to the header's totals: 19 + 3000, 5000 + 100, and 2048 + 100 + 300 + 50.
    MakeProfileFolder(folder);  // prefs.js, 19 bytes
    WriteBytes(folder + "abook.sqlite", std::string(3000, 'a'));
    WriteBytes(folder + "ImapMail/imap.a.test/INBOX", std::string(5000, 'i'));
    WriteBytes(folder + "ImapMail/imap.a.test/INBOX.msf", std::string(100, 'm'));
    WriteBytes(folder + "Mail/Local Folders/Inbox", std::string(2048, 'l'));
    WriteBytes(folder + "Mail/Local Folders/Inbox.msf", std::string(100, 'n'));
    WriteBytes(folder + "Mail/Local Folders/Trash", std::string(300, 't'));
    WriteBytes(folder + "Mail/Local Folders/Trash.msf", std::string(50, 'o'));
}

std::string MixedProfileAccounts() {
    // Key and value are placed inside double quotes as they are, with no escaping.
    const auto pref = [](const std::string& key, const std::string& value) {
        return "user_pref(\"" + key + "\", \"" + value + "\");\n";
    };
    // The directory-rel of server1 names ImapMail/imap.a.test and that of server2 names Mail/Local
    // Folders, the folders that MakeMixedProfile fills.
    return pref("mail.accountmanager.accounts", "account1,account2") + pref("mail.account.account1.server", "server1") +
           pref("mail.account.account2.server", "server2") + pref("mail.server.server1.type", "imap") +
           pref("mail.server.server1.hostname", "imap.a.test") +
           pref("mail.server.server1.directory-rel", "[ProfD]ImapMail/imap.a.test") +
           pref("mail.server.server2.type", "none") + pref("mail.server.server2.hostname", "Local Folders") +
           pref("mail.server.server2.directory-rel", "[ProfD]Mail/Local Folders");
}

}  // namespace corvalent::test
