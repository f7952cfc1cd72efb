// Drives a headless program by what its screen shows, not by the clock:
// each step waits until its condition holds, then acts (types keys,
// records the screen).  A step that never comes fails the test with its
// description instead of hanging.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/headless/Headless.h"

namespace testscreen {

class ScreenScript {
public:
    using Condition = std::function<bool()>;
    using Action = std::function<void()>;

    explicit ScreenScript(platform::headless::HeadlessBackend& machine, double pollMs = 5,
                          double giveUpMs = 600000)
        : machine_(machine), pollMs_(pollMs), giveUpMs_(giveUpMs) {}

    ScreenScript& When(std::string what, Condition condition, Action action) {
        steps_.push_back({std::move(what), std::move(condition), std::move(action)});
        return *this;
    }
    // Watches every poll while the script runs (records what passes by).
    ScreenScript& Watch(Action watcher) {
        watchers_.push_back(std::move(watcher));
        return *this;
    }

    // Schedules the polls; call before running the program.
    void Start() { Schedule(pollMs_); }

    // Steps that were reached, for a failure message after the run.
    bool Finished() const { return next_ == steps_.size(); }
    std::string Pending() const { return Finished() ? "" : steps_[next_].what; }

private:
    struct Step {
        std::string what;
        Condition condition;
        Action action;
    };

    void Schedule(double at) {
        machine_.CallAt(at, [this] { Poll(); });
    }
    void Poll() {
        for (auto& w : watchers_) w();
        if (next_ < steps_.size() && steps_[next_].condition()) {
            steps_[next_].action();
            ++next_;
            waitingSince_ = machine_.NowMs();
        }
        if (next_ == steps_.size()) return;  // the program goes on by itself
        if (machine_.NowMs() - waitingSince_ > giveUpMs_)
            throw platform::headless::Stalled("screen never showed: " + steps_[next_].what);
        Schedule(machine_.NowMs() + pollMs_);
    }

    platform::headless::HeadlessBackend& machine_;
    double pollMs_, giveUpMs_;
    double waitingSince_ = 0;
    std::vector<Step> steps_;
    std::vector<Action> watchers_;
    size_t next_ = 0;
};

}  // namespace testscreen
