// Shows pictures of the graphics screen on a thread of its own, so that
// encoding them and a slow terminal never hold up the program: a picture
// handed over while the last is still being written waits, and a newer one
// replaces it.
#pragma once

#include <condition_variable>
#include <mutex>

#include "platform/Graphics.h"
#include "platform/Threads.h"
#include "platform/terminal/GraphicsOutput.h"

namespace platform::terminal {

class GraphicsPresenter {
public:
    // Writes to fd.
    explicit GraphicsPresenter(int fd);
    ~GraphicsPresenter();
    GraphicsPresenter(const GraphicsPresenter&) = delete;
    GraphicsPresenter& operator=(const GraphicsPresenter&) = delete;

    // Never waits.  full: the terminal may show anything now.
    void Submit(graphics::FramePtr frame, const graphics_output::Settings& settings, bool full);
    // Drops what waits and returns once nothing is being written.
    void Drain();
    // Returns once what was handed over has been written.
    void Finish();
    // Pictures written so far.
    uint64_t Written();

private:
    struct Job {
        graphics::FramePtr frame;
        graphics_output::Settings settings;
        bool full = false;
    };
    void Loop();

    int fd_;
    std::mutex lock_;
    std::condition_variable wake_, idle_;
    Job pending_;
    bool busy_ = false, stop_ = false;
    uint64_t written_ = 0;
    HelperThread thread_;  // started with the first picture
    graphics_output::Encoder encoder_;  // used on the thread only
};

}  // namespace platform::terminal
