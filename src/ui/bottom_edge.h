#pragma once

class QAbstractScrollArea;

namespace kelvora {

// Keeps what the bottom edge of `area` shows in place when its viewport
// gets shorter (a message line appearing below it): the content moves up
// by as much, instead of its last lines (an answer's action row) going out
// of sight until the user scrolls. A taller viewport is left to the scroll
// bar's own clamping.
void keepBottomEdgeInPlace(QAbstractScrollArea* area);

} // namespace kelvora
