// SPDX-License-Identifier: MIT
#pragma once
// What a long operation sees of the headless scanner: no events to let run, but a Ctrl+C to notice,
// a progress line on a terminal, and the folders that could not be read.

#include "compare/verify.h"
#include "core/operation.h"

#include <QElapsedTimer>
#include <QString>

#include <csignal>

namespace vidivedo::cli {

// The progress line of a comparison: its step, the share done, the bytes in binary units, and once a
// second has passed, the rate and the time left.
QString comparingLine(const char* step, std::int64_t done, std::int64_t total, std::int64_t elapsedMs);

// Set by the first Ctrl+C; a second one ends the program at once.
extern volatile std::sig_atomic_t interrupted;
void catchInterrupts();

class CliHost final : public OperationHost {
public:
    explicit CliHost(ScanState& state);

    void processEvents(Point where) override;
    QString dirLabel() const override { return dirLabel_; }
    void setDirLabel(const QString& text) override { dirLabel_ = text; }
    void setInfoLabel(const QString&) override {}
    void setInfoCounts(std::int32_t, std::int32_t) override {}
    int gauge() const override { return gauge_; }
    void setGauge(int percent) override { gauge_ = percent; }
    void folderUnreadable(const std::string& path, const platform::Result& why) override;

    int unreadableFolders() const { return unreadableFolders_; }
    // Whether a progress line is drawn: only on a terminal.
    bool showsProgress() const { return tty_; }
    // The comparison whose bytes the progress line counts, and the step's name as it shows it
    // ("Comparing", "Hashing"); none: the walk's line again.
    void setVerifier(const Verifier* verifier, const char* step = "Comparing") {
        verifier_ = verifier;
        step_ = step;
        stepClock_.start();
    }
    // Takes the progress line away, before a line of its own is written to standard error.
    void clearProgress();

private:
    void showProgress(Point where);

    ScanState& state_;
    bool tty_;
    bool shown_ = false;
    QString dirLabel_;
    int gauge_ = 0;
    int unreadableFolders_ = 0;
    QElapsedTimer clock_, stepClock_;
    const Verifier* verifier_ = nullptr;
    const char* step_ = "";
};

} // namespace vidivedo::cli
