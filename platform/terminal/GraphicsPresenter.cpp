#include "platform/terminal/GraphicsPresenter.h"

#include <algorithm>
#include <string>

#include "platform/Threads.h"
#include "platform/terminal/Lifecycle.h"
#include "platform/terminal/Write.h"

namespace platform::terminal {
namespace {

// In small pieces, so that a signal that gives the terminal back in the
// middle of a picture is followed by a piece at most.
void WritePicture(int fd, std::string_view data) {
    constexpr size_t kPiece = 4096;
    while (!data.empty() && !lifecycle::GivenBack()) {
        size_t n = std::min(data.size(), kPiece);
        WriteAll(fd, data.substr(0, n));
        data.remove_prefix(n);
    }
}

}  // namespace

GraphicsPresenter::GraphicsPresenter(int fd) : fd_(fd) {}

GraphicsPresenter::~GraphicsPresenter() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.Join();
}

void GraphicsPresenter::Submit(graphics::FramePtr frame, const graphics_output::Settings& settings, bool full) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        // A full picture that was replaced before it was written leaves its
        // fullness to the next.
        bool wasFull = pending_.frame && pending_.full;
        pending_ = Job{std::move(frame), settings, full || wasFull};
        if (!thread_.Started() && !stop_ &&
            !thread_.Start([](void* self) { static_cast<GraphicsPresenter*>(self)->Loop(); }, this)) {
            // No thread to be had: write it here and now.
            Job job = std::move(pending_);
            pending_ = Job{};
            std::string out;
            encoder_.Encode(*job.frame, job.settings, job.full, out);
            WritePicture(fd_, out);
            ++written_;
            return;
        }
    }
    wake_.notify_one();
}

void GraphicsPresenter::Drain() {
    std::unique_lock<std::mutex> hold(lock_);
    pending_ = Job{};
    idle_.wait(hold, [&] { return !busy_; });
}

void GraphicsPresenter::Finish() {
    std::unique_lock<std::mutex> hold(lock_);
    idle_.wait(hold, [&] { return !busy_ && !pending_.frame; });
}

uint64_t GraphicsPresenter::Written() {
    std::lock_guard<std::mutex> hold(lock_);
    return written_;
}

void GraphicsPresenter::Loop() {
    std::string out;
    for (;;) {
        Job job;
        {
            std::unique_lock<std::mutex> hold(lock_);
            wake_.wait(hold, [&] { return stop_ || pending_.frame; });
            if (stop_) return;
            job = std::move(pending_);
            pending_ = Job{};
            busy_ = true;
        }
        out.clear();
        encoder_.Encode(*job.frame, job.settings, job.full, out);
        WritePicture(fd_, out);
        {
            std::lock_guard<std::mutex> hold(lock_);
            busy_ = false;
            ++written_;
        }
        idle_.notify_all();
    }
}

}  // namespace platform::terminal
