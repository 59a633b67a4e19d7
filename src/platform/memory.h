// SPDX-License-Identifier: MIT
#pragma once
// How the process gets memory for the scan's large tables.

namespace platform {

// Large blocks (a megabyte and more) come straight from the system and go straight back when freed.
// Otherwise the C library may keep the blocks a table outgrew for later use, and a growing table
// leaves that much behind, resident, at every step. Safe to call any number of times.
void returnLargeBlocksAtOnce();

} // namespace platform
