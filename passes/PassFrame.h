// What every pass shares: its result code, the progress display it drives
// and the frame around its record loop.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/files/Files.h"

namespace passes {

enum class ProgressMode : uint8_t { Text, Graphics };
enum class Direction : uint8_t { Encrypt, Decrypt };

// Which pass a display is showing: direction and number 1-3 in the chain.
struct PassName {
    Direction direction;
    uint8_t number;
};

// Result codes a pass delivers besides the error numbers of failed opens.
inline constexpr int16_t kPassOk = 0;
inline constexpr int16_t kWrongPassword = 121;
inline constexpr int16_t kGraphicsOk = 130;
// A source without a single whole record: the pass refuses it before it
// creates its target, with the number the run time gives a read past the
// end.  (The first record is always read before the end is tested.)
inline constexpr int16_t kEmptySource = 100;

// A progress display: a table of four operations, so that the text line,
// the graphics screen and a batch front end can each supply one.
struct ProgressDisplay {
    void (*OpenProgress)(PassName pass);
    void (*StepProgress)(uint64_t done, uint64_t total, double percent);
    void (*FinishProgress)(PassName pass);
    void (*AbandonProgress)();
    // Optional: after a step, the first records-done count that would
    // change what is shown; the steps before it are not made.  A display
    // that has it also takes steps that skip records (a pass working on
    // whole blocks steps once a block), and then shows what stepping
    // through each of them would have shown.  Without it every record is
    // a step.
    uint64_t (*QuietUntil)() = nullptr;
};

// Graphics start-up: 0 when the graphics screen is up, otherwise the
// magnitude of the graphics library's (negative) error code.
using GraphicsStartUp = int (*)();
// What start-up reports while no graphics screen is installed: the
// library's "no graphics adapter detected" (-2).
inline constexpr int kGraphicsNotDetected = 2;

// How a pass gets its two files when a job wants more than the source
// opened and the target created by name: the source looked at before
// anything is created, say, or the target a private file.  Each returns 0
// or the result code that ends the pass; either may be nullptr (by name).
struct FileOpener {
    int (*openSource)(platform::files::File& in, std::string_view source, uint16_t record) = nullptr;
    int (*createTarget)(platform::files::File& out, std::string_view target, uint16_t record) = nullptr;
};
// Used from now on by every pass that reads a binary source (all passes
// but BitTextDecodePass), until replaced; nullptr: by name.
void InstallFileOpener(const FileOpener* opener);

// The display for text mode (nullptr: none), and the graphics start-up with
// its display (nullptr start-up: the not-detected answer above).
void InstallTextDisplay(const ProgressDisplay* display);
void InstallGraphicsDisplay(GraphicsStartUp startUp, const ProgressDisplay* display);

// The frame: construction sets the result, starts graphics if asked and
// opens the display; Step drives it after every record; Finish ends a
// successful loop; destruction leaves graphics mode if the pass ended
// without Finish.
class PassFrame {
public:
    PassFrame(PassName pass, ProgressMode mode, int16_t& result);
    ~PassFrame();
    PassFrame(const PassFrame&) = delete;
    PassFrame& operator=(const PassFrame&) = delete;

    // Records a failed open or create (error != 0) in the result.
    bool Failed(int error);
    // Opens the source and creates the target in their record sizes (or
    // has the installed FileOpener do it), with total = the source's
    // records; refuses an empty source before the target exists.  When the pass works in blocks the files are read
    // ahead and written behind.  False, with the result set and nothing left open,
    // when the pass must end.
    bool OpenFiles(platform::files::File& in, std::string_view source, uint16_t inRecord,
                   platform::files::File& out, std::string_view target, uint16_t outRecord, uint64_t& total);
    void Step(uint64_t done, uint64_t total) {
        if (display_ && done >= quietUntil_) StepDisplay(done, total);
    }
    void Finish();
    bool HasDisplay() const { return display_ != nullptr; }
    // Records may be worked on in whole blocks, with a step after each
    // block: no display, or one that takes skipping steps.
    bool Bulk() const { return !display_ || display_->QuietUntil; }

private:
    void StepDisplay(uint64_t done, uint64_t total);

    PassName pass_;
    int16_t& result_;
    const ProgressDisplay* display_ = nullptr;
    uint64_t quietUntil_ = 0;
    bool graphics_ = false;
};

}  // namespace passes
