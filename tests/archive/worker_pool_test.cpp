/*
 * Exercises TSquadra, which runs one piece of work per numbered worker on separate threads: Avvia
 * starts them, Unisci waits for them, and Fermo reports whether the team has been stopped. Errore
 * holds the first failure, whether the work threw it or passed it to Fallisce. The callback given
 * to the constructor runs when the team stops, and leaving the team's scope stops and joins any
 * work still running.
 */
#include "archive/worker_pool.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

using namespace corvalent;

namespace {

// Work that runs until the team is stopped, as a compression or an
// extraction does between its slices.
void UntilStopped(const TSquadra& team, std::atomic<int>& running) {
    // running counts workers inside the loop, so a test can see that every one of them left it;
    // the loop polls Fermo each millisecond and returns only once the team is stopped.
    ++running;
    while (!team.Fermo()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    --running;
}

TEST(WorkerPool, EveryWorkerGetsItsOwnNumberAndWorkThatRunsOutEndsWithoutAFailure) {
    std::mutex m;
    std::set<unsigned> seen;
    TSquadra team;
    // Each worker receives its own number. The mutex guards the set because the workers insert
    // into it concurrently, and Avvia is expected to report all 4 workers.
    EXPECT_EQ(team.Avvia(4, [&](unsigned who) {
        std::lock_guard<std::mutex> g(m);
        seen.insert(who);
    }, 4), 4u);
    team.Unisci();
    EXPECT_EQ(seen, (std::set<unsigned>{0, 1, 2, 3}));
    EXPECT_FALSE(team.Errore());
    // Work that simply returns neither records an error nor stops the team.
    EXPECT_FALSE(team.Fermo());
}

TEST(WorkerPool, AWorkersFailureStopsTheOthersAndReachesTheCaller) {
    // Raised by the work itself, or handed over by a worker that caught it.
    for (const bool handed : {false, true}) {
        SCOPED_TRACE(handed ? "handed over" : "raised");
        std::atomic<int> running{0}, stops{0};
        TSquadra team([&] { ++stops; });
        team.Avvia(3, [&](unsigned who) {
            // Workers 0 and 2 block until stopped, while worker 1 first waits 20 ms so that the
            // others are already waiting when it fails.
            if (who != 1) return UntilStopped(team, running);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            try {
                throw std::runtime_error("disk full " + std::to_string(who));
            } catch (...) {
                if (!handed) throw;
                team.Fallisce(std::current_exception());
            }
            // A second failure does not replace the first.
            team.Fallisce(std::make_exception_ptr(std::runtime_error("later")));
        }, 3);
        team.Unisci();
        // Zero here shows that the failure stopped the blocked workers and that Unisci waited for
        // each of them to leave.
        EXPECT_EQ(running, 0);
        EXPECT_TRUE(team.Fermo());
        EXPECT_GE(stops, 1);
        ASSERT_TRUE(team.Errore());
        try {
            std::rethrow_exception(team.Errore());
        } catch (const std::runtime_error& e) {
            // The first failure is kept and the later "later" is dropped, so the message is that
            // of worker 1.
            EXPECT_STREQ(e.what(), "disk full 1");
        }
    }
}

TEST(WorkerPool, LeavingTheScopeStopsAndJoinsRunningWorkEvenWhenTheCallerRaises) {
    std::atomic<int> running{0}, stops{0};
    try {
        TSquadra team([&] { ++stops; });
        team.Avvia(3, [&](unsigned) { UntilStopped(team, running); }, 1);
        while (running < 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        throw std::runtime_error("callback failed");
    } catch (const std::runtime_error&) {
    }
    // Zero means the team's destructor stopped and joined the workers before the team itself was
    // gone; they were still polling it.
    EXPECT_EQ(running, 0);
    EXPECT_GE(stops, 1);
}

}  // namespace
