// Guards that put the window back the way it was when an operation ends,
// also when it ends with an error.
#pragma once

#include <QApplication>
#include <QCursor>
#include <QWidget>

#include <functional>

namespace corvalent {

// The busy cursor over the whole screen for the guard's lifetime.
class TCursoreOccupato {
public:
    TCursoreOccupato() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~TCursoreOccupato() { Fine(); }
    TCursoreOccupato(const TCursoreOccupato&) = delete;
    TCursoreOccupato& operator=(const TCursoreOccupato&) = delete;
    // Restores the normal cursor now (before a message box, say).
    void Fine() {
        if (attivo_) QApplication::restoreOverrideCursor();
        attivo_ = false;
    }

private:
    bool attivo_ = true;
};

// A widget's redrawing suspended for the guard's lifetime.
class TRidisegnoSospeso {
public:
    explicit TRidisegnoSospeso(QWidget* w) : w_(w) { w_->setUpdatesEnabled(false); }
    ~TRidisegnoSospeso() { w_->setUpdatesEnabled(true); }
    TRidisegnoSospeso(const TRidisegnoSospeso&) = delete;
    TRidisegnoSospeso& operator=(const TRidisegnoSospeso&) = delete;

private:
    QWidget* w_;
};

// A busy state that ends with the guard, also when the job raises.
class TStatoOccupato {
public:
    explicit TStatoOccupato(std::function<void(bool)> imposta) : imposta_(std::move(imposta)) { imposta_(true); }
    ~TStatoOccupato() { Fine(); }
    TStatoOccupato(const TStatoOccupato&) = delete;
    TStatoOccupato& operator=(const TStatoOccupato&) = delete;
    void Fine() {
        if (attivo_) imposta_(false);
        attivo_ = false;
    }

private:
    std::function<void(bool)> imposta_;
    bool attivo_ = true;
};

}  // namespace corvalent
