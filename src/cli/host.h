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
    void setVerifier(const Verifier* verifier) { verifier_ = verifier; }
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
    QElapsedTimer clock_;
    const Verifier* verifier_ = nullptr;
};

} // namespace vidivedo::cli
