/*
 * Surrounds a pass's record loop: picks and opens a progress display, opens the two files, and
 * closes the display down. The installers fill one static FrameState; a PassFrame copies its
 * display pointer from there on construction but looks up the opener only in OpenFiles. Both steps
 * report through the caller's result variable.
 */
#include "passes/PassFrame.h"

namespace passes {
namespace {

int NoGraphics() { return kGraphicsNotDetected; }

struct FrameState {
    const ProgressDisplay* text = nullptr;
    GraphicsStartUp graphicsStartUp = NoGraphics;
    const ProgressDisplay* graphics = nullptr;
    const FileOpener* opener = nullptr;
};

FrameState& S() {
    static FrameState state;
    return state;
}

}  // namespace

void InstallFileOpener(const FileOpener* opener) { S().opener = opener; }

void InstallTextDisplay(const ProgressDisplay* display) { S().text = display; }

void InstallGraphicsDisplay(GraphicsStartUp startUp, const ProgressDisplay* display) {
    S().graphicsStartUp = startUp ? startUp : NoGraphics;
    S().graphics = display;
}

PassFrame::PassFrame(PassName pass, ProgressMode mode, int16_t& result) : pass_(pass), result_(result) {
    result_ = kPassOk;
    if (mode == ProgressMode::Graphics) {
        int failure = S().graphicsStartUp();
        // Graphics mode reports 130 plus the failure: 130 when the screen is up, 132 when no
        // adapter is detected.
        result_ = static_cast<int16_t>(kGraphicsOk + failure);
        if (failure == 0 && S().graphics) {
            display_ = S().graphics;
            graphics_ = true;
        }
    }
    // Text mode (0) and a graphics start with no display installed (130) fall back to the text
    // display; a failed start, 131 or more, goes without one.
    if (!display_ && result_ <= kGraphicsOk) display_ = S().text;
    if (display_) display_->OpenProgress(pass_);
}

PassFrame::~PassFrame() {
    // Finish clears both members, so this runs only for a graphics pass that ended early.
    if (graphics_ && display_) display_->AbandonProgress();
}

bool PassFrame::Failed(int error) {
    // Zero leaves the result alone, so the 130 of a graphics start survives successful opens.
    if (error == 0) return false;
    result_ = static_cast<int16_t>(error);
    return true;
}

bool PassFrame::OpenFiles(platform::files::File& in, std::string_view source, uint16_t inRecord,
                          platform::files::File& out, std::string_view target, uint16_t outRecord,
                          uint64_t& total) {
    namespace files = platform::files;
    const FileOpener* opener = S().opener;
    const int opened =
        opener && opener->openSource ? opener->openSource(in, source, inRecord) : files::Reset(in, source, inRecord);
    if (Failed(opened)) {
        files::Discard(in);
        return false;
    }
    total = files::FileSize(in);
    if (total == 0) {
        files::Discard(in);
        Failed(kEmptySource);
        return false;
    }
    const int created = opener && opener->createTarget ? opener->createTarget(out, target, outRecord)
                                                       : files::Rewrite(out, target, outRecord);
    if (Failed(created)) {
        files::Discard(out);
        files::Discard(in);
        return false;
    }
    if (Bulk()) {
        files::StartReadAhead(in);
        files::StartWriteBehind(out);
    }
    return true;
}

void PassFrame::StepDisplay(uint64_t done, uint64_t total) {
    double percent = total ? 100.0 * static_cast<double>(done) / static_cast<double>(total) : 100.0;
    display_->StepProgress(done, total, percent);
    // With 500 returned here, Step skips counts up to 499; a threshold of 0 lets each step
    // through.
    quietUntil_ = display_->QuietUntil ? display_->QuietUntil() : 0;
}

void PassFrame::Finish() {
    if (display_) display_->FinishProgress(pass_);
    display_ = nullptr;
    graphics_ = false;
}

}  // namespace passes
