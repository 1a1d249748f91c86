#include "ui/job_window.h"

#include "language/translate.h"
#include "os/file_io.h"
#include "os/text.h"
#include "support/fake_clock.h"
#include "support/test_support.h"
#include "transfer/plan.h"

#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

using namespace corvalent;
using namespace corvalent::test;
namespace fs = std::filesystem;

namespace {

// The smallest window that runs a job: a bar, a line, a close button and one input.
class JobWindow : public TFinestraLavoro {
public:
    JobWindow() {
        bar = new QProgressBar(this);
        bar->setRange(0, 1000);
        line = new QLabel(this);
        close = new QPushButton(this);
        input = new QLineEdit(this);
        ImpostaControlliLavoro(bar, line, close, {input});
    }
    using TFinestraLavoro::FAnnulla;
    using TFinestraLavoro::ImpostaOccupato;

    QProgressBar* bar;
    QLabel* line;
    QPushButton* close;
    QLineEdit* input;
};

struct Call {
    std::int64_t done, total;
    std::string file;
};

// What the window shows for a call: the two sizes and the file's name.
std::string LineOf(const Call& c) {
    return FormattaDimensione(c.done) + (LinguaCorrente == lnItaliano ? " di " : " of ") +
           FormattaDimensione(c.total) + "  —  " + c.file.substr(c.file.find_last_of('/') + 1);
}

struct JobWindowTest : ::testing::Test {
    FakeStopwatch clock;
    JobWindow w;
    int pumps = 0;  // how many times pending events ran

    void SetUp() override { w.show(); }
    void TearDown() override { ImpostaLingua(lnItaliano); }

    // One progress call, with an event queued before it: true when the call
    // let pending events run.
    bool Progress(const Call& c, bool& cancel) {
        const int before = pumps;
        QTimer::singleShot(0, &w, [this] { ++pumps; });
        w.Avanzamento(c.file, c.done, c.total, cancel);
        QCoreApplication::removePostedEvents(&w);
        return pumps != before;
    }
};

}  // namespace

// A job of a thousand small files, one call a millisecond: the window is
// shown at the first call, then once every 40 ms, and at the call that
// reaches the total; every call answers the cancel request.
TEST_F(JobWindowTest, ManyCallsInAShortTimeAreNotEachShown) {
    w.ImpostaOccupato(true);
    std::vector<int> shown;
    for (int i = 0; i < 1000; ++i) {
        clock.Advance(1);
        const Call c{(i + 1) * 10LL, 10000, "/p/Mail/f" + std::to_string(i)};
        bool cancel = false;
        const bool pumped = Progress(c, cancel);
        const bool painted = w.line->text().toStdString() == LineOf(c);
        EXPECT_EQ(pumped, painted) << i;
        if (painted) {
            shown.push_back(i);
            EXPECT_EQ(w.bar->value(), (i + 1)) << i;
        }
        EXPECT_FALSE(cancel);
    }
    std::vector<int> expected;
    for (int i = 0; i < 1000; i += 40) expected.push_back(i);
    expected.push_back(999);  // the last: 10000 of 10000
    EXPECT_EQ(shown, expected);
    EXPECT_EQ(w.bar->value(), 1000);
}

TEST_F(JobWindowTest, FirstAndLastCallsAreShownAtOnceAndCancelIsReadOnEveryCall) {
    struct Case {
        const char* what;
        std::vector<Call> calls;
        std::vector<bool> shown;
    };
    const Case cases[] = {
        {"first and last at the same moment", {{0, 3000, "a"}, {1000, 3000, "b"}, {3000, 3000, "c"}},
         {true, false, true}},
        {"a job of empty files only: the first alone", {{0, 0, "a"}, {0, 0, "b"}, {0, 0, "c"}}, {true, false, false}},
        {"past the total (a file grew): shown once on reaching it",
         {{0, 2000, "a"}, {2000, 2000, "b"}, {2500, 2000, "c"}, {3000, 2000, "d"}},
         {true, true, false, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        w.ImpostaOccupato(true);
        for (std::size_t i = 0; i < c.calls.size(); ++i) {
            SCOPED_TRACE(i);
            bool cancel = false;
            EXPECT_EQ(Progress(c.calls[i], cancel), c.shown[i]);
            EXPECT_EQ(w.line->text().toStdString() == LineOf(c.calls[i]), c.shown[i]);
        }
        w.ImpostaOccupato(false);
    }

    // The cancel request is answered by every call, shown or not; a click
    // waiting in the queue is handled at the next call that lets events run.
    w.ImpostaOccupato(true);
    bool cancel = false;
    Progress({0, 9000, "a"}, cancel);
    ASSERT_FALSE(cancel);
    QTimer::singleShot(0, &w, [this] { w.close->click(); });
    w.Avanzamento("b", 1000, 9000, cancel);
    EXPECT_FALSE(cancel);  // not shown: the click still waits
    clock.Advance(IntervalloAvanzamento);
    w.Avanzamento("c", 2000, 9000, cancel);
    EXPECT_TRUE(cancel);
    EXPECT_TRUE(w.FAnnulla);
    w.ImpostaOccupato(false);
    w.FAnnulla = false;
    w.ImpostaOccupato(true);
    cancel = false;
    Progress({0, 9000, "a"}, cancel);
    w.close->click();  // handled at once, outside any call
    w.Avanzamento("d", 3000, 9000, cancel);
    EXPECT_TRUE(cancel);
    w.ImpostaOccupato(false);
}

// When the job ends, what its last calls did not show is shown; a text the
// window wrote into the line meanwhile (an error) stays. Outside the busy
// state every call is shown.
TEST_F(JobWindowTest, TheFinalStateIsShownWhenTheJobEnds) {
    w.ImpostaOccupato(true);
    bool cancel = false;
    Progress({1000, 4000, "a"}, cancel);
    Progress({2000, 4000, "b"}, cancel);
    EXPECT_EQ(w.bar->value(), 250);
    w.ImpostaOccupato(false);
    EXPECT_EQ(w.bar->value(), 500);
    EXPECT_EQ(w.line->text().toStdString(), LineOf({2000, 4000, "b"}));
    EXPECT_TRUE(w.input->isEnabled());

    w.ImpostaOccupato(true);
    Progress({1000, 4000, "a"}, cancel);
    Progress({3000, 4000, "b"}, cancel);
    w.line->setText("Trasferimento annullato.");
    w.ImpostaOccupato(false);
    EXPECT_EQ(w.bar->value(), 750);
    EXPECT_EQ(w.line->text(), "Trasferimento annullato.");

    // A job whose every call was shown leaves nothing to show at the end.
    w.ImpostaOccupato(true);
    Progress({1000, 4000, "a"}, cancel);
    w.line->setText("Errore");
    w.ImpostaOccupato(false);
    EXPECT_EQ(w.line->text(), "Errore");
    EXPECT_EQ(w.bar->value(), 250);

    for (int i = 1; i <= 3; ++i) {
        const Call c{i * 1000LL, 4000, "idle"};
        EXPECT_TRUE(Progress(c, cancel));
        EXPECT_EQ(w.line->text().toStdString(), LineOf(c));
    }
}

// Whatever an earlier job left shown, a new one starts from an empty bar and
// line: one that fails before its first progress call shows nothing of the
// earlier job beside its own error.
TEST_F(JobWindowTest, ANewJobStartsFromAnEmptyBarAndLine) {
    struct Case {
        const char* what;
        std::function<void()> earlier;
    };
    const Case cases[] = {
        {"a job cancelled at 55 %",
         [this] {
             bool cancel = false;
             Progress({550, 1000, "/p/Mail/a"}, cancel);
             w.close->click();
             w.ImpostaOccupato(false);
             w.line->setText("Esportazione annullata.");
         }},
        {"a job whose error line stayed",
         [this] {
             bool cancel = false;
             Progress({550, 1000, "/p/Mail/a"}, cancel);
             w.ImpostaOccupato(false);
             w.line->setText("Impossibile creare /old/destination/: Permesso negato");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        w.FAnnulla = false;
        w.ImpostaOccupato(true);
        c.earlier();
        ASSERT_EQ(w.bar->value(), 550);
        ASSERT_FALSE(w.line->text().isEmpty());

        w.FAnnulla = false;
        w.ImpostaOccupato(true);
        EXPECT_EQ(w.bar->value(), 0);
        EXPECT_EQ(w.line->text(), "");
        // It fails at once, before any progress call.
        w.ImpostaOccupato(false);
        EXPECT_EQ(w.bar->value(), 0);
        EXPECT_EQ(w.line->text(), "");
    }
}

namespace {

// Counts the paint events a widget gets.
struct PaintCounter : QObject {
    int paints = 0;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) ++paints;
        return false;
    }
};

}  // namespace

// Cancel by each way a user has, in each language: the line says at once
// that the job is stopping, painted there and then, and Close is disabled,
// before the job makes another call; the job hears it at its next call.
TEST_F(JobWindowTest, CancelShowsAtOnceThatTheJobIsStopping) {
    struct Way {
        const char* what;
        std::function<void(JobWindow&)> cancel;
    };
    const Way ways[] = {
        {"Cancel", [](JobWindow& w) { w.close->click(); }},
        {"close request", [](JobWindow& w) { w.QWidget::close(); }},
        {"Escape", [](JobWindow& w) { QTest::keyClick(&w, Qt::Key_Escape); }},
    };
    for (TLingua lingua : {lnItaliano, lnInglese}) {
        ImpostaLingua(lingua);
        const QString stopping = lingua == lnItaliano ? "Annullamento in corso..." : "Cancelling...";
        for (const Way& way : ways) {
            SCOPED_TRACE(std::string(way.what) + (lingua == lnItaliano ? ", Italian" : ", English"));
            w.FAnnulla = false;
            w.ImpostaOccupato(true);
            bool cancel = false;
            Progress({1000, 9000, "/p/Mail/a"}, cancel);
            ASSERT_EQ(w.line->text().toStdString(), LineOf({1000, 9000, "/p/Mail/a"}));
            ASSERT_TRUE(w.close->isEnabled());

            PaintCounter painted;
            w.line->installEventFilter(&painted);
            way.cancel(w);
            w.line->removeEventFilter(&painted);
            EXPECT_EQ(w.line->text(), stopping);
            EXPECT_GT(painted.paints, 0);  // no event had to run for it
            EXPECT_FALSE(w.close->isEnabled());
            EXPECT_TRUE(w.isVisible());

            w.Avanzamento("/p/Mail/b", 2000, 9000, cancel);
            EXPECT_TRUE(cancel);
            // What the job reports while it stops leaves the line saying so.
            clock.Advance(IntervalloAvanzamento);
            EXPECT_TRUE(Progress({9000, 9000, "/p/Mail/c"}, cancel));
            EXPECT_EQ(w.line->text(), stopping);
            EXPECT_FALSE(w.close->isEnabled());

            // The job ends: the window is ready again and writes its own text.
            w.ImpostaOccupato(false);
            EXPECT_TRUE(w.close->isEnabled());
            EXPECT_EQ(w.close->text(), lingua == lnItaliano ? "Chiudi" : "Close");
            EXPECT_EQ(w.line->text().toStdString(), LineOf({9000, 9000, "/p/Mail/c"}));
        }
    }
    ImpostaLingua(lnItaliano);

    // A job that ends before it hears the cancel shows its last line; a
    // text the window writes while stopping (its error) stays.
    w.FAnnulla = false;
    w.ImpostaOccupato(true);
    bool cancel = false;
    Progress({1000, 9000, "/p/Mail/a"}, cancel);
    w.close->click();
    w.ImpostaOccupato(false);
    EXPECT_EQ(w.line->text().toStdString(), LineOf({1000, 9000, "/p/Mail/a"}));
    w.FAnnulla = false;
    w.ImpostaOccupato(true);
    w.close->click();
    w.line->setText("Trasferimento annullato.");
    w.ImpostaOccupato(false);
    EXPECT_EQ(w.line->text(), "Trasferimento annullato.");
    // Idle, Close closes.
    w.close->click();
    EXPECT_FALSE(w.isVisible());
}

// A job removing what it wrote after a cancel calls again after every entry
// (TAvanzamentoRipetibile, RimuoviCartella's vivo): with the clock moving 1
// ms at each call, the window lets events run at least once every
// IntervalloAvanzamento ms all through the removal, the line still saying
// that the job is stopping.
TEST_F(JobWindowTest, WhileAJobRemovesItsFilesEventsRunAtTheWindowsPace) {
    FakeStopwatch stepping(2000000, 1);
    TempDir dir;
    const std::string folder = dir / "parziale";
    const int files = 500;
    for (int i = 0; i < files; ++i)
        WriteBytes(folder + "/Mail/f" + std::to_string(i % 7) + "/" + std::to_string(i), "x");
    const int entries = files + 8;  // the files, the seven folders, "Mail"

    w.FAnnulla = false;
    w.ImpostaOccupato(true);
    TAvanzamentoRipetibile ultimo(w.Gestore());
    const TAvanzamento progress = ultimo.Callback();
    bool cancel = false;
    progress("/p/Mail/f6/499", 500, 500, cancel);
    w.close->click();
    progress("/p/Mail/f6/499", 500, 500, cancel);
    ASSERT_TRUE(cancel);

    std::vector<int> left;  // entries left under the folder at each pump
    std::vector<std::string> lines;
    QTimer pump;
    QObject::connect(&pump, &QTimer::timeout, [&] {
        int n = 0;
        if (fs::exists(folder))
            for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it)
                ++n;
        left.push_back(n);
        lines.push_back(w.line->text().toStdString());
    });
    pump.start(0);
    EXPECT_TRUE(RimuoviCartella(folder, [&] { ultimo.Ripeti(); }));
    pump.stop();
    EXPECT_FALSE(fs::exists(folder));

    ASSERT_FALSE(left.empty());
    EXPECT_GE(static_cast<int>(left.size()), entries / IntervalloAvanzamento);
    EXPECT_GE(left.front(), entries - IntervalloAvanzamento);
    EXPECT_LE(left.back(), IntervalloAvanzamento);
    for (std::size_t i = 1; i < left.size(); ++i) EXPECT_LE(left[i - 1] - left[i], IntervalloAvanzamento) << i;
    for (const std::string& l : lines) EXPECT_EQ(l, "Annullamento in corso...");
    w.ImpostaOccupato(false);
}
