// SPDX-License-Identifier: MIT
#pragma once
// The application object's names, version and icon, set once after it is made: by the entry
// routine, and by the tests so that they see the windows as the program shows them.

namespace vidivedo::gui {

void setUpApplication();

} // namespace vidivedo::gui
