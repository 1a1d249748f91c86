// The worker threads of the archive's parallel work: the deflate of the
// writer's blocks and the inflate of a restore's entries. The team owns its
// threads and nothing else: each user brings its own queue of work, and the
// team stops and joins the threads on every path, hears a stop request and
// passes on what a worker raised.
#pragma once

#include <atomic>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace corvalent {

class TSquadra {
public:
    // allArresto (when set) is called at every Ferma, on the thread that
    // stops the team: it wakes whatever waits for the user's queue, so that
    // the workers see the stop. It may run several times, on several
    // threads at once.
    explicit TSquadra(std::function<void()> allArresto = {});
    // Stops the team and joins its threads.
    ~TSquadra();
    TSquadra(const TSquadra&) = delete;
    TSquadra& operator=(const TSquadra&) = delete;

    // Starts quanti threads, each running lavoro(chi) with chi from 0 to
    // quanti - 1; gives the number started. When a thread cannot be started
    // and fewer than minimo run, the team is stopped, those started are
    // joined and the system's error is raised; from minimo on, the team goes
    // on with the threads it has. Called once.
    unsigned Avvia(unsigned quanti, std::function<void(unsigned chi)> lavoro, unsigned minimo);

    // Asks the work to stop: Fermo() is true from now on; running work stops
    // at its next slice.
    void Ferma();
    bool Fermo() const { return FFermo.load(std::memory_order_relaxed); }

    // A worker's failure: the first one is kept (Errore) and the team
    // stopped. What a worker's lavoro raises comes here by itself.
    void Fallisce(std::exception_ptr errore);
    // The first failure, or none.
    std::exception_ptr Errore() const;

    // Waits for every thread to end (after Ferma, or when the work ran out).
    void Unisci();

private:
    void Lavora(unsigned chi);

    std::function<void()> FAllArresto;
    std::function<void(unsigned)> FLavoro;
    std::atomic<bool> FFermo{false};
    mutable std::mutex FM;
    std::exception_ptr FErrore;  // under FM
    std::vector<std::thread> FFili;
};

}  // namespace corvalent
