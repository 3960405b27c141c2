#pragma once

namespace kelvora {

// Whether see-through parts of a top-level window (a popup's rounded corners
// and soft shadow) are composited over what lies below. Under X11 only while
// a compositing manager holds the screen's _NET_WM_CM selection; without one
// those parts come out black. Wayland, the offscreen platform and the others
// always composite.
bool windowsComposited();

} // namespace kelvora
