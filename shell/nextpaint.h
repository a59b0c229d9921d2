#pragma once

#include <chrono>
#include <functional>

class QWidget;

// Calls `then` once the widget has painted a frame after this call, which asks for that frame
// at once, or when the bound has passed without one (a hidden or minimised window paints
// nothing), whichever comes first. `then` runs once, from the event loop, after the frame has
// reached the window; nothing runs if the widget goes first.
void afterNextPaint(QWidget *widget, std::chrono::milliseconds bound, std::function<void()> then);
