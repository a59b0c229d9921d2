#pragma once

#include <QPoint>
#include <QVariant>

#include <optional>

// Values as a page hands them over. The engine turns a JavaScript null into a null QString,
// which would be written and read back as "" ; here it becomes the invalid variant, which the
// JSON writer writes as null, at the top and inside maps and lists.
QVariant fromPage(const QVariant &value);

// The window position after a page's moveWindow: the deltas are JavaScript numbers or texts,
// any size; the sum is clamped to what a position can hold, and the top edge to lowestTop.
QPoint movedPosition(const QPoint &position, const QVariant &deltaX, const QVariant &deltaY,
                     std::optional<int> lowestTop);
