// SPDX-License-Identifier: MIT
#pragma once
// What a call gives back: done, or why not. Why not is the system's error code and the call that
// failed, or the words of a check of ours that refused (a reason), or both: the words, and the error
// that led to them. Tested like a bool; the one way every layer fails, up to the programs' entry
// points, which alone tell it.

#include <memory>
#include <string>

namespace platform {

class [[nodiscard]] Result {
public:
    // Outcomes that are no error of the system's: a folder or file that is not the one listed any more,
    // and a read given up at the observer's request.
    static constexpr int NotTheListedOne = -1;
    static constexpr int Stopped = -2;

    Result() = default;
    static Result failure(const char* call, int error);
    // A check of ours refused; reason says why, in words for the user: a fixed text, or one made for
    // the case.
    static Result refused(const char* reason, int error = NotTheListedOne);
    static Result refused(std::string reason, int error = NotTheListedOne);
    // The same failure, told in the words given (a fixed text), the system's own following them.
    Result because(const char* reason) const {
        Result r = *this;
        r.reason_ = reason;
        r.text_.reset();
        return r;
    }
    explicit operator bool() const { return error_ == 0; }
    int error() const { return error_; }
    const char* call() const { return call_; }
    // The words of the check that refused, or of the failure; nullptr when the system's own are all.
    const char* reason() const { return text_ ? text_->c_str() : reason_; }
    // What went wrong: the reason, followed by the call and the system's words in parentheses when
    // the system gave an error; else the system's words alone ("Permission denied").
    std::string message() const;
    // The call and the system's words: "unlinkat: Permission denied".
    std::string detail() const;

private:
    int error_ = 0;
    const char* call_ = "";
    const char* reason_ = nullptr;
    std::shared_ptr<const std::string> text_; // a reason made for the case
};

} // namespace platform
