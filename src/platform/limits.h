// SPDX-License-Identifier: MIT
#pragma once
// The limits the system sets the process that the programs raise for themselves.

namespace platform {

// Lets the process hold as many open files as the system allows it (the soft limit raised to the
// hard one). Each thread that reads folders or files holds its checked way down to them, a handle a
// level: in a deep tree, 32 threads need more than the 1024 a program is commonly started with, and
// then every file past that limit would be one that "cannot open". Safe to call any number of times.
void allowManyOpenFiles();
// How many files the process may hold open at once.
long openFilesAllowed();

} // namespace platform
