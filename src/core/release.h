// SPDX-License-Identifier: MIT
#pragma once
// Gives back what a container holds. `v = {}` would not: it assigns an empty list, keeping the room.

namespace vidivedo {

template <class Container> void release(Container& c) {
    Container().swap(c);
}

} // namespace vidivedo
