/*
 * Runs one job function on several threads, each given its own index. Avvia starts the threads and
 * may settle for fewer than asked; each worker's first uncaught exception is kept in FErrore under
 * FM, and any failure calls Ferma, which sets FFermo and runs the stop callback. Errore reads the
 * kept exception back, and the destructor stops and joins every thread.
 */
#include "archive/worker_pool.h"

namespace corvalent {

TSquadra::TSquadra(std::function<void()> allArresto) : FAllArresto(std::move(allArresto)) {}

TSquadra::~TSquadra() {
    Ferma();
    Unisci();
}

unsigned TSquadra::Avvia(unsigned quanti, std::function<void(unsigned chi)> lavoro, unsigned minimo) {
    FLavoro = std::move(lavoro);
    FFili.reserve(quanti);
    for (unsigned chi = 0; chi < quanti; ++chi) {
        try {
            FFili.emplace_back([this, chi] { Lavora(chi); });
        } catch (...) {
            // When a thread cannot be created, the pool keeps the ones started if there are at
            // least minimo and at least one: asking 4 with minimo 2, a failure on the third
            // returns 2. Otherwise it stops, joins and rethrows.
            if (FFili.size() >= minimo && !FFili.empty()) break;  // fewer workers do the same work
            Ferma();
            Unisci();
            throw;
        }
    }
    return static_cast<unsigned>(FFili.size());
}

void TSquadra::Lavora(unsigned chi) {
    try {
        FLavoro(chi);
    } catch (...) {
        // An exception never leaves the thread; it is stored and stops the pool.
        Fallisce(std::current_exception());
    }
}

void TSquadra::Ferma() {
    FFermo = true;
    if (FAllArresto) FAllArresto();
}

void TSquadra::Fallisce(std::exception_ptr errore) {
    {
        std::lock_guard<std::mutex> g(FM);
        // Only the first error is kept; later ones are dropped.
        if (!FErrore) FErrore = std::move(errore);
    }
    Ferma();
}

std::exception_ptr TSquadra::Errore() const {
    std::lock_guard<std::mutex> g(FM);
    return FErrore;
}

void TSquadra::Unisci() {
    for (auto& f : FFili)
        if (f.joinable()) f.join();
}

}  // namespace corvalent
